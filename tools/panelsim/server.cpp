/*
 * Serves the panel's API, its web pages and the Cloudflare double from one HTTP listener on the
 * loopback address. A single handler records each request, except those for the log itself, then
 * picks the part that answers by the path's prefix; API calls must pass the token check before the
 * router sees them. One mutex guards both the scenario and the request log and is held while a
 * request is answered, so requests change the state one at a time. start() binds the port and runs
 * the listener on its own thread; stop() ends and joins it.
 */
#include "server.hpp"

#include <httplib.h>

#include <sys/socket.h>

#include <chrono>

#include "cloudflare.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "router.hpp"

namespace panelsim {
namespace {

constexpr std::string_view apiPrefix = "/api/v1";

std::string bearer(const httplib::Request& req) {
    std::string h = req.get_header_value("Authorization");
    // The scheme is matched exactly, with its capital and one space: "Bearer abc" gives "abc".
    // Anything else gives the empty text, which tokenRecord refuses.
    return h.starts_with("Bearer ") ? h.substr(7) : "";
}

// The result points into the state, so it holds only while the lock is held and the token list is
// unchanged. The members are checked with contains first because indexing a const object by a
// missing key is undefined.
const json* tokenRecord(const json& state, const std::string& token) {
    if (token.empty() || !state.contains("tokens") || !state["tokens"].is_array()) return nullptr;
    for (auto& t : state["tokens"])
        if (t.is_object() && t.contains("token") && t["token"] == token) return &t;
    return nullptr;
}

// What the HTTP library adds to a request's headers by itself; no client sent these.
bool isPseudoHeader(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

void send(httplib::Response& res, const Reply& r) {
    res.status = r.status;
    if (r.empty) return;
    // The status alone picks the envelope: a 201 is sent under "data", a 404 under "error" with
    // its code and message.
    json body = r.status < 300 ? json{{"data", r.data}} : json{{"error", r.data}};
    res.set_content(body.dump(), "application/json");
}

// The panel's web pages: enough for a browser opened on them to show where it landed.
void page(const httplib::Request& req, httplib::Response& res) {
    std::string path;
    // Characters that would start a tag or an entity become underscores, so /a<b is shown as /a_b.
    for (char c : req.path) path += (c == '<' || c == '>' || c == '&') ? '_' : c;
    res.set_content("<!doctype html><title>panelsim</title><h1>panelsim</h1><p>" + path + "</p>", "text/html");
}

}  // namespace

std::string Recorded::header(std::string_view name) const {
    // With a repeated header the first one recorded wins. An empty result may also mean an empty
    // header; has() tells the two apart.
    for (auto& [k, v] : headers)
        if (core::lower(k) == core::lower(name)) return v;
    return "";
}

bool Recorded::has(std::string_view name) const {
    for (auto& [k, v] : headers)
        if (core::lower(k) == core::lower(name)) return true;
    return false;
}

nlohmann::json Recorded::toJSON() const {
    json h = json::array();
    // Headers are written as [name, value] pairs rather than an object, so repeated names all
    // survive.
    for (auto& [k, v] : headers) h.push_back({k, v});
    json p = json::array();
    for (auto& part : parts)
        p.push_back({{"name", part.name}, {"filename", part.filename}, {"content_type", part.contentType}, {"size", part.content.size()}});
    return {{"method", method}, {"path", path}, {"query", query}, {"headers", h}, {"body", body}, {"parts", p}};
}

Server::Server(nlohmann::json scenario) : state_(std::move(scenario)), router_(std::make_unique<Router>()) {
    // Handlers index the state by key, which throws on an array or a plain value, so anything but
    // an object is replaced by an empty one.
    if (!state_.is_object()) state_ = json::object();
    addAll(*router_);
}

// A std::thread destroyed while still joinable ends the program, and the handler uses this object,
// so the listener must be finished first.
Server::~Server() { stop(); }

core::Result<std::unique_ptr<Server>> Server::load(const std::string& path) {
    auto text = core::readFile(path);
    if (!text) return std::unexpected(text.error());
    // The last argument turns exceptions off; a syntax error comes back as a discarded value and
    // is reported as a failed result.
    auto v = json::parse(*text, nullptr, false);
    if (v.is_discarded() || !v.is_object()) return core::fail("scenario " + path + ": not a JSON object");
    return std::make_unique<Server>(std::move(v));
}

// The port is known only once start() has succeeded; before that the address ends in 0.
std::string Server::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string Server::apiURL() const { return url() + std::string(apiPrefix); }

std::string Server::cloudflareURL() const { return url() + std::string(cloudflarePrefix); }

std::vector<Recorded> Server::requests() const {
    std::lock_guard lock(mu_);
    return requests_;
}

void Server::clearRequests() {
    std::lock_guard lock(mu_);
    requests_.clear();
}

// `fn` runs with the mutex held. It must not call state(), requests() or update() on the same
// server, as the mutex is not recursive.
void Server::update(const std::function<void(nlohmann::json&)>& fn) {
    std::lock_guard lock(mu_);
    fn(state_);
}

nlohmann::json Server::state() const {
    std::lock_guard lock(mu_);
    return state_;
}

core::Result<void> Server::start(int port) {
    if (http_) return core::fail("panelsim: already started");
    http_ = std::make_unique<httplib::Server>();
    // 100 << 20 is 104857600 bytes, or 100 MiB.
    http_->set_payload_max_length(size_t(100) << 20);
    // The library's default also sets SO_REUSEPORT, which would let two doubles share one port.
    http_->set_socket_options([](int sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });

    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
        // The log is answered before recording and without a token, so reading or clearing it
        // leaves no entry of its own.
        if (req.path == "/__requests") {
            std::lock_guard lock(mu_);
            if (req.method == "DELETE") {
                requests_.clear();
                res.status = 204;
                return;
            }
            json list = json::array();
            for (auto& r : requests_) list.push_back(r.toJSON());
            res.set_content(list.dump(), "application/json");
            return;
        }

        Recorded rec;
        rec.method = req.method;
        rec.path = req.path;
        // The query is cut from the raw target, so tests see it as it was sent, before decoding.
        if (size_t q = req.target.find('?'); q != std::string::npos) rec.query = req.target.substr(q + 1);
        for (auto& [k, v] : req.headers)
            if (!isPseudoHeader(k)) rec.headers.emplace_back(k, v);
        rec.body = req.body;
        for (auto& [name, f] : req.files) rec.parts.push_back(Part{f.name, f.filename, f.content_type, f.content});

        // Held until the handler returns, because the token pointer and the call's state both
        // refer into state_. Recording comes before every check below, so refused requests show up
        // in the log too.
        std::lock_guard lock(mu_);
        requests_.push_back(rec);

        // The Cloudflare double checks its own tokens and answers in Cloudflare's envelope.
        if (req.path.starts_with(std::string(cloudflarePrefix) + "/")) {
            std::multimap<std::string, std::string> query(req.params.begin(), req.params.end());
            auto r = cloudflare(req.method, req.path.substr(cloudflarePrefix.size()), query, bearer(req), req.body, state_);
            res.status = r.status;
            res.set_content(r.body.dump(), "application/json");
            return;
        }

        // The slash keeps a path such as /api/v1x out of the API; it is treated as a web page.
        if (req.path != apiPrefix && !req.path.starts_with(std::string(apiPrefix) + "/")) {
            if (req.method == "GET") return page(req, res);
            return send(res, notFound("no such page: " + req.path));
        }

        const json* token = tokenRecord(state_, bearer(req));
        if (!token) return send(res, error(401, "UNAUTHORIZED", "invalid or missing API token"));
        // Only the boolean true revokes a token; a text "true" does not.
        if (token->contains("revoked") && (*token)["revoked"] == true)
            return send(res, error(401, "UNAUTHORIZED", "this API token was revoked"));

        json body = nullptr;
        // A missing body stays null, and a multipart body is left to call.files, as it is not
        // JSON.
        if (!req.body.empty() && !req.is_multipart_form_data()) {
            body = json::parse(req.body, nullptr, false);
            if (body.is_discarded()) return send(res, error(400, "BAD_REQUEST", "the body is not valid JSON"));
        }
        // Handlers see "/servers" for /api/v1/servers. The last member is a reference, so what
        // they change is the live scenario.
        Call call{req.method, req.path.substr(apiPrefix.size()), {}, {}, body, {}, token, state_};
        for (auto& [name, f] : req.files) call.files.push_back(FilePart{f.name, f.filename, f.content});
        if (call.path.empty()) call.path = "/";
        for (auto& [k, v] : req.params) call.query.emplace(k, v);
        try {
            send(res, router_->dispatch(call));
        } catch (const std::exception& e) {
            // A scenario or a body of an unexpected shape: answer like a failing panel would.
            send(res, error(500, "INTERNAL", e.what()));
        }
    };
    http_->Get(".*", handle);
    http_->Post(".*", handle);
    http_->Put(".*", handle);
    http_->Patch(".*", handle);
    http_->Delete(".*", handle);

    // Binding happens here rather than on the thread, so a taken port is reported to the caller
    // and port_ is set before anyone asks for the address. Each failure drops http_, which lets
    // start() be tried again.
    if (port == 0) {
        port_ = http_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0) {
            http_.reset();
            return core::fail("panelsim: cannot listen on 127.0.0.1");
        }
    } else if (!http_->bind_to_port("127.0.0.1", port)) {
        http_.reset();
        return core::fail("panelsim: cannot listen on 127.0.0.1:" + std::to_string(port));
    } else {
        port_ = port;
    }
    // listen_after_bind blocks until the server is stopped, hence the thread.
    thread_ = std::thread([this] { http_->listen_after_bind(); });
    // stop() only works on a running server, so do not return before it runs.
    while (!http_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return {};
}

void Server::stop() {
    if (!http_) return;
    // The order matters: stopping makes the listener return, the join waits for it, and only then
    // may the server it was using be destroyed. State and recorded requests stay, and start() may
    // follow.
    http_->stop();
    if (thread_.joinable()) thread_.join();
    http_.reset();
}

}  // namespace panelsim
