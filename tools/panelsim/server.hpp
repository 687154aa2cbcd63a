#pragma once
// A panel double for tests and demos: real HTTP on 127.0.0.1, its state in memory, loaded
// from a scenario (tokens, servers, agents, services, projects, …). It keeps every request it
// receives so tests can check headers and bodies.

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace httplib {
class Server;
}

namespace panelsim {

class Router;

struct Part {
    std::string name, filename, contentType, content;
};

struct Recorded {
    std::string method;
    std::string path;   // as received, without the query
    std::string query;  // the raw query text
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;         // empty for multipart bodies, see parts
    std::vector<Part> parts;  // the parts of a multipart body

    // The header's value (names compared without regard to case); empty when absent.
    std::string header(std::string_view name) const;
    bool has(std::string_view name) const;
    nlohmann::json toJSON() const;
};

class Server {
public:
    explicit Server(nlohmann::json scenario);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Reads a scenario file.
    static core::Result<std::unique_ptr<Server>> load(const std::string& path);

    // Listens on 127.0.0.1:`port`, or a free port when 0, and serves on a thread of its own.
    core::Result<void> start(int port = 0);
    void stop();

    int port() const { return port_; }
    std::string url() const;            // http://127.0.0.1:PORT, the panel's web address
    std::string apiURL() const;         // url() + "/api/v1"
    std::string cloudflareURL() const;  // the Cloudflare double's API base address

    std::vector<Recorded> requests() const;
    void clearRequests();

    // Changes the state under the lock, for example to revoke a token.
    void update(const std::function<void(nlohmann::json&)>& fn);
    nlohmann::json state() const;

private:
    void serve();

    mutable std::mutex mu_;
    nlohmann::json state_;
    std::vector<Recorded> requests_;
    std::unique_ptr<Router> router_;
    std::unique_ptr<httplib::Server> http_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace panelsim
