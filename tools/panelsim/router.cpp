/*
 * Requests find their handler by walking a table of method and pattern pairs in the order they
 * were added, and the first pair that fits both answers. Handlers read and change the scenario's
 * JSON in place through references into it from listOf and findRecord, so a change made by one
 * request is seen by the next. Such a reference must not be kept across a push_back or erase on
 * the same list.
 */
#include "router.hpp"

#include <algorithm>

#include "core/json.hpp"
#include "core/text.hpp"

namespace panelsim {

Reply ok(json data, int status) { return Reply{status, std::move(data), false}; }

Reply noContent() { return Reply{204, nullptr, true}; }

Reply error(int status, std::string code, std::string message) {
    return Reply{status, json{{"code", std::move(code)}, {"message", std::move(message)}}, false};
}

Reply notFound(std::string message) { return error(404, "NOT_FOUND", std::move(message)); }

std::string idText(const json& v) {
    if (v.is_number_float()) return core::formatNumber(v.get<double>());
    return core::scalarText(v);
}

std::string textField(const json& rec, const char* key) {
    auto it = rec.is_object() ? rec.find(key) : rec.end();
    return it != rec.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only whole-number ids count. With ids 3 and "9" and `from` 1, the 3 raises the result to 4 and
// the text "9" is passed over; an empty list gives `from`.
int64_t nextId(const json& list, int64_t from) {
    int64_t id = from;
    for (auto& rec : list)
        if (rec.is_object() && rec.contains("id") && rec["id"].is_number_integer()) id = std::max(id, rec["id"].get<int64_t>() + 1);
    return id;
}

json& listOf(json& state, const std::string& key) {
    // Indexing adds a null under a missing key, and a value of another type is replaced by the
    // empty list. The state must be an object, since indexing an array by a text throws.
    json& list = state[key];
    if (!list.is_array()) list = json::array();
    return list;
}

json* findRecord(json& list, const std::string& key) {
    if (!list.is_array()) return nullptr;
    // Ids go first over the whole list, so for key "7" a later record with id 7 wins over an
    // earlier one named "7".
    for (auto& rec : list) {
        if (!rec.is_object()) continue;
        if (rec.contains("id") && idText(rec["id"]) == key) return &rec;
    }
    for (auto& rec : list) {
        if (rec.is_object() && rec.contains("name") && rec["name"].is_string() && rec["name"] == key) return &rec;
    }
    return nullptr;
}

void Router::add(std::string method, std::string pattern, Handler h) {
    routes_.push_back(Route{std::move(method), std::move(pattern), std::move(h)});
}

void Router::collection(const std::string& path, const std::string& stateKey, const std::string& what) {
    // The key is captured by value because the handler outlives this call.
    add("GET", path, [stateKey](Call& c) { return ok(listOf(c.state, stateKey)); });
    add("GET", path + "/{id}", [stateKey, what](Call& c) {
        if (json* rec = findRecord(listOf(c.state, stateKey), c.params["id"])) return ok(*rec);
        return notFound(what + " " + c.params["id"] + " not found");
    });
}

namespace {

bool match(const std::string& pattern, const std::string& path, std::map<std::string, std::string>& params) {
    auto want = core::split(pattern, "/");
    auto got = core::split(path, "/");
    if (want.size() != got.size()) return false;
    // Matches collect here first, so `params` stays untouched when a later segment differs.
    std::map<std::string, std::string> found;
    for (size_t i = 0; i < want.size(); i++) {
        const auto& w = want[i];
        // A parameter needs a name between its braces, so "{}" is compared literally.
        // "/servers/{id}" against "/servers/7" gives id = "7".
        if (w.size() > 2 && w.front() == '{' && w.back() == '}') {
            if (got[i].empty()) return false;
            found[w.substr(1, w.size() - 2)] = got[i];
        } else if (w != got[i]) {
            return false;
        }
    }
    params = std::move(found);
    return true;
}

}  // namespace

Reply Router::dispatch(Call& call) const {
    bool pathKnown = false;
    for (auto& r : routes_) {
        std::map<std::string, std::string> params;
        if (!match(r.pattern, call.path, params)) continue;
        pathKnown = true;
        // A path that fits with another method does not end the search, as a later route may have
        // the right one. If none does, pathKnown turns the 404 into a 405.
        if (r.method != call.method) continue;
        call.params = std::move(params);
        return r.handler(call);
    }
    if (pathKnown) return error(405, "METHOD_NOT_ALLOWED", call.method + " is not allowed on " + call.path);
    return notFound("no such endpoint: " + call.method + " " + call.path);
}

void addAll(Router& r) {
    // The order counts where two patterns fit the same path and method: the family added first
    // answers.
    addMe(r);
    addServers(r);
    addServices(r);
    addProjects(r);
    addNetwork(r);
    addFirewall(r);
    addBindings(r);
    addSecrets(r);
    addDeployConfig(r);
    addBuilds(r);
    addDomains(r);
    addGit(r);
    addLaunches(r);
    addOperations(r);
}

}  // namespace panelsim
