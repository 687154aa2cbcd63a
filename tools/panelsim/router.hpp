#pragma once
// The route table of the panel double. Each resource family adds its routes in its own file
// (me.cpp, servers.cpp, …) through one add function listed in routes.cpp.

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace panelsim {

using json = nlohmann::json;

struct FilePart {
    std::string name, filename, content;
};

// What a handler sees of a request that passed the token check.
struct Call {
    std::string method;
    std::string path;                           // below /api/v1
    std::map<std::string, std::string> params;  // {name} segments of the route
    std::multimap<std::string, std::string> query;
    json body;                    // null when none was sent
    std::vector<FilePart> files;  // the parts of a multipart body
    const json* token = nullptr;  // the scenario's record of the caller's token
    json& state;                  // the whole scenario, held under the server's lock
};

struct Reply {
    int status = 200;
    json data;           // sent as {"data": …}, or as the error envelope when status >= 300
    bool empty = false;  // 204 with no body
};

Reply ok(json data, int status = 200);
Reply noContent();
Reply error(int status, std::string code, std::string message);
Reply notFound(std::string message);

// An id as the panel's clients compare it: numbers and texts alike in their text form.
std::string idText(const json& v);

// A record's text member; empty when the record is no object or the member is no text.
std::string textField(const json& rec, const char* key);

// One above the highest numeric id of the list, and at least `from`, so new records never
// reuse an id.
int64_t nextId(const json& list, int64_t from = 1);

// The scenario's list under `key`, made an empty list when it is missing.
json& listOf(json& state, const std::string& key);

// The record of `list` whose "id" (in text form) or "name" is `key`, or null.
json* findRecord(json& list, const std::string& key);

using Handler = std::function<Reply(Call&)>;

struct Route {
    std::string method;
    std::string pattern;  // "/servers/{id}"
    Handler handler;
};

class Router {
public:
    void add(std::string method, std::string pattern, Handler h);
    // A list resource straight from the scenario: GET /name and GET /name/{id}.
    void collection(const std::string& path, const std::string& stateKey, const std::string& what);

    // Finds the route for the call; sets the path's parameters. 404 or 405 when none fits.
    Reply dispatch(Call& call) const;

private:
    std::vector<Route> routes_;
};

// The families, one file each.
void addMe(Router& r);
void addServers(Router& r);
void addServices(Router& r);
void addProjects(Router& r);
void addNetwork(Router& r);
void addFirewall(Router& r);
void addBindings(Router& r);
void addSecrets(Router& r);
void addDeployConfig(Router& r);
void addBuilds(Router& r);
void addDomains(Router& r);
void addGit(Router& r);
void addLaunches(Router& r);
void addOperations(Router& r);

void addAll(Router& r);

}  // namespace panelsim
