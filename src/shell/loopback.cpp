/*
 * Serves the page's files, method calls and an event stream over HTTP on a loopback address.
 * bind() parses the address, draws the token, takes the port and registers the routes; run() then
 * blocks in the accept loop until stop(). Every request passes the Host and Origin checks first,
 * and calls and events need the token as well. Events travel from the context's emit() through the
 * hub into one queue per open stream, whose thread sleeps in next() until a frame arrives, the
 * keep-alive time passes or the hub closes.
 */
#include "shell/loopback.hpp"
#include "shell/held_events.hpp"

#include <arpa/inet.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "shell/assets.hpp"
#include "shell/jsontext.hpp"
#include "shell/trace.hpp"

namespace shell {

namespace {

// 64 shifted left by 20 is 67,108,864 bytes (64 MiB), the largest request body bind() lets the
// server accept.
constexpr size_t kMaxBody = 64u << 20;
// The longest an event stream stays silent: next() gives up after this and the stream writes a
// ping.
constexpr auto kKeepAlive = std::chrono::seconds(15);

bool allDigits(std::string_view s) {
    // An empty port, as in "localhost:", has to fail here because std::stoi would throw on it.
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Folds ASCII letters only, which is enough for host names and URL schemes, where case carries no
// meaning.
bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Compares without an early exit, so the time taken says nothing about the token.
bool sameSecret(std::string_view a, std::string_view b) {
    // A length difference sets diff at the start and later bytes are only ORed in, so a mismatch
    // can never be undone while the loop runs through the rest of a.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < a.size(); i++) diff |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    return diff == 0;
}

core::Result<std::string> randomToken() {
    unsigned char raw[32];
    size_t got = 0;
    while (got < sizeof raw) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // continues from got until all 32 are filled.
        ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return core::fail("no random numbers for the access token");
        }
        got += static_cast<size_t>(n);
    }
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : raw) {
        // High half first: byte 0xAF becomes "af", and 32 bytes give 64 characters that need no
        // escaping in the URL's query.
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

std::string errorBody(std::string_view text) { return jsonText(json{{"error", text}}); }

// Server-sent event frames waiting for the page. Until some page subscribes, frames are kept
// (the first subscriber gets them), so nothing sent during start-up or a reload is lost.
class EventHub {
public:
    struct Sub {
        heldEvents queue;
    };

    // Each subscriber receives its own copy of the frame, while a frame sent with no subscriber
    // goes to pending_. After close() frames are dropped.
    void publish(std::string frame) {
        std::lock_guard lk(mu_);
        if (closed_) return;
        if (subs_.empty()) {
            pending_.push(std::move(frame));
            return;
        }
        for (auto& s : subs_) s->queue.push(frame);
        cv_.notify_all();
    }

    std::shared_ptr<Sub> subscribe() {
        auto s = std::make_shared<Sub>();
        std::lock_guard lk(mu_);
        // Done under the same lock as publish(), so a frame lands either in pending_ or in the new
        // queue and none slips between. A second subscriber starts with an empty queue.
        if (subs_.empty()) s->queue = std::exchange(pending_, {});
        subs_.push_back(s);
        return s;
    }

    void unsubscribe(const std::shared_ptr<Sub>& s) {
        std::lock_guard lk(mu_);
        // Once the last subscriber is gone, publish() goes back to filling pending_ for the next
        // one.
        std::erase(subs_, s);
    }

    // Takes the frames queued for `s`, waiting up to `timeout` for one; false once closed.
    bool next(const std::shared_ptr<Sub>& s, std::deque<std::string>& out, std::chrono::milliseconds timeout) {
        std::unique_lock lk(mu_);
        // The predicate guards against spurious wake-ups. On a timeout the function still returns
        // true but leaves out empty, which the stream takes as its cue to ping.
        cv_.wait_for(lk, timeout, [&] { return closed_ || !s->queue.empty(); });
        if (closed_) return false;
        out = s->queue.take();
        return true;
    }

    void close() {
        std::lock_guard lk(mu_);
        // Never reset; next() tests it before taking frames, so whatever is still queued is not
        // delivered.
        closed_ = true;
        cv_.notify_all();
    }

private:
    // Guards everything below and also the queue inside each Sub, which next() empties from the
    // stream's own thread.
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::shared_ptr<Sub>> subs_;
    heldEvents pending_;
    bool closed_ = false;
};

// Builds one server-sent event: name "saved" with value 3 gives the lines "event: saved" and
// "data: 3", then the blank line that ends the event. Line ends are cut from the name because they
// would start a new field.
std::string eventFrame(std::string_view name, const json& value) {
    std::string frame = "event: ";
    for (char c : name)
        if (c != '\r' && c != '\n') frame += c;
    frame += "\ndata: ";
    frame += jsonText(value);  // never holds a raw line end
    frame += "\n\n";
    return frame;
}

class LoopbackContext final : public Context {
public:
    explicit LoopbackContext(EventHub& hub) : hub_(hub) {}
    core::Result<std::string> chooseFolder(const std::string&) override { return core::fail("folder dialogs need the desktop window"); }
    // A browser page is already in a browser; nothing sensible can be opened for it here.
    void openURL(const std::string&) override {}
    void emit(const std::string& name, const json& value) override { hub_.publish(eventFrame(name, value)); }

private:
    EventHub& hub_;
};

// httplib's stop() does nothing until the accept loop runs; closing the listening socket
// ourselves makes a stop that comes first still end the loop at once.
class HttpServer : public httplib::Server {
public:
    void forceStop() {
        if (is_running()) {
            stop();
            return;
        }
        // The exchange hands the socket to one caller only, so a repeated stop cannot close the
        // descriptor twice.
        socket_t s = svr_sock_.exchange(INVALID_SOCKET);
        if (s != INVALID_SOCKET) {
            ::shutdown(s, SHUT_RDWR);
            ::close(s);
        }
    }
};

}  // namespace

core::Result<LoopbackAddress> parseLoopback(const std::string& hostPort) {
    std::string host, port;
    if (!hostPort.empty() && hostPort.front() == '[') {
        auto close = hostPort.find(']');
        if (close == std::string::npos || close + 1 >= hostPort.size() || hostPort[close + 1] != ':')
            return core::fail("serve address " + hostPort + " must look like [::1]:PORT");
        // For "[::1]:8080" the bracket closes at index 4, so the host is the 3 characters from
        // index 1 and the port starts at index 6.
        host = hostPort.substr(1, close - 1);
        port = hostPort.substr(close + 2);
    } else {
        auto colon = hostPort.rfind(':');
        // First and last colon must be the same one, so a bare IPv6 address such as "::1:80" is
        // refused instead of being split at a guess.
        if (colon == std::string::npos || hostPort.find(':') != colon)
            return core::fail("serve address " + hostPort + " must look like 127.0.0.1:PORT");
        host = hostPort.substr(0, colon);
        port = hostPort.substr(colon + 1);
    }
    // The order matters: with digits only and at most five of them, std::stoi cannot throw.
    // "99999" gets as far as the range check and fails there; 0 passes and lets bind() pick a free
    // port.
    if (!allDigits(port) || port.size() > 5 || std::stoi(port) > 65535) return core::fail("serve address " + hostPort + " has a bad port");

    LoopbackAddress out;
    out.port = std::stoi(port);
    unsigned char buf[sizeof(in6_addr)];
    char text[INET6_ADDRSTRLEN];
    if (equalFold(host, "localhost")) {
        out.host = "localhost";
    } else if (::inet_pton(AF_INET, host.c_str(), buf) == 1 && buf[0] == 127) {
        out.host = ::inet_ntop(AF_INET, buf, text, sizeof text);
    } else if (::inet_pton(AF_INET6, host.c_str(), buf) == 1 && IN6_IS_ADDR_LOOPBACK(reinterpret_cast<const in6_addr*>(buf))) {
        out.host = "::1";
    } else {
        return core::fail("serve address " + hostPort + " is not a loopback address (127.0.0.1, ::1 or localhost)");
    }
    return out;
}

struct LoopbackServer::Impl {
    explicit Impl(const Options& o) : opts(o), assets(o.assets), ctx(hub) {}

    // Held by reference, so the caller's Options must outlive the server.
    const Options& opts;
    Assets assets;
    // Declared before ctx and http, so it is destroyed after them; both the context and the stream
    // handlers refer to it.
    EventHub hub;
    LoopbackContext ctx;
    HttpServer http;
    std::string hostHeader, origin, url, token;
    int port = 0;
    bool bound = false;
    std::atomic<bool> stopped{false};

    // The empty check matters because token is itself empty until bind() sets it, and two empty
    // strings would compare equal.
    bool tokenOK(std::string_view given) const { return !given.empty() && sameSecret(given, token); }

    static void refuse(httplib::Response& res, int status, std::string_view why) {
        res.status = status;
        res.set_header("Cache-Control", "no-store");
        res.set_content(errorBody(why), "application/json");
    }

    void routes() {
        // Every request, the page's files included: a foreign Host means DNS rebinding, a
        // foreign Origin means another site's page.
        http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            res.set_header("X-Content-Type-Options", "nosniff");
            // Compressing for a reader on the same machine saves nothing and costs much: brotli
            // took seconds over a 20,000-project list. The server owns the request it hands us.
            const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
            if (!equalFold(req.get_header_value("Host"), hostHeader)) {
                refuse(res, 403, "wrong Host header");
                return httplib::Server::HandlerResponse::Handled;
            }
            // Checked only when present, since browsers leave Origin out of ordinary page loads.
            if (req.has_header("Origin") && !equalFold(req.get_header_value("Origin"), origin)) {
                refuse(res, 403, "wrong Origin header");
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });

        http.Post("/rpc/(.+)", [this](const httplib::Request& req, httplib::Response& res) {
            // Tested before the name lookup, so a caller without the token cannot find out which
            // methods exist.
            if (!tokenOK(req.get_header_value("X-Keelpost-Token"))) return refuse(res, 403, "missing or wrong token");
            const std::string name = req.matches[1];
            if (!opts.methods || !opts.methods->find(name)) return refuse(res, 404, "unknown method " + name);
            // An empty body counts as an empty argument list. With exceptions turned off, bad JSON
            // comes back as a discarded value, which the next line turns into a 400.
            auto args = req.body.empty() ? json::array() : json::parse(req.body, nullptr, false);
            if (args.is_discarded()) return refuse(res, 400, name + ": the arguments are not JSON");
            traceCall(name);
            auto result = opts.methods->invoke(name, args);
            if (!result) return refuse(res, 422, result.error().text());
            res.status = 200;
            res.set_header("Cache-Control", "no-store");
            res.set_content(jsonText(*result), "application/json");
        });

        http.Get("/events", [this](const httplib::Request& req, httplib::Response& res) {
            // The token comes in the query here because a browser's EventSource cannot set request
            // headers.
            if (!tokenOK(req.get_param_value("token"))) return refuse(res, 403, "missing or wrong token");
            // Subscribing before the provider first runs means events sent in the meantime are
            // queued for this stream.
            auto sub = hub.subscribe();
            res.set_header("Cache-Control", "no-store");
            res.set_header("X-Accel-Buffering", "no");
            res.set_chunked_content_provider(
                "text/event-stream",
                [this, sub, first = true](size_t, httplib::DataSink& sink) mutable {
                    if (first) {
                        first = false;
                        // Sent at once so the browser's EventSource opens without waiting.
                        static const std::string hello = "retry: 1000\n: connected\n\n";
                        return sink.write(hello.data(), hello.size());
                    }
                    std::deque<std::string> frames;
                    if (!hub.next(sub, frames, kKeepAlive)) {
                        sink.done();
                        return true;
                    }
                    if (frames.empty()) {
                        // A comment now and then finds clients that went away.
                        static const std::string ping = ": ping\n\n";
                        return sink.write(ping.data(), ping.size());
                    }
                    std::string out;
                    for (auto& f : frames) out += f;
                    return sink.write(out.data(), out.size());
                },
                [this, sub](bool) { hub.unsubscribe(sub); });
        });

        // Must stay after /events: httplib tries the GET routes in the order they were added, and
        // this pattern matches every path.
        http.Get("/.*", [this](const httplib::Request& req, httplib::Response& res) {
            const Asset* a = findAsset(assets, req.path);
            if (!a) return refuse(res, 404, "not found");
            std::string type(a->mime);
            if (type.starts_with("text/") || type == "application/json" || type == "image/svg+xml") type += "; charset=utf-8";
            res.set_header("Content-Security-Policy", std::string(kContentSecurityPolicy));
            res.set_header("Cache-Control", "no-cache");
            res.set_content(a->body.data(), a->body.size(), type);
        });
    }
};

LoopbackServer::LoopbackServer(const Options& opts) : impl_(std::make_unique<Impl>(opts)) {}

LoopbackServer::~LoopbackServer() { stop(); }

// Nothing is served yet when this returns. The port has to be taken before the Host, Origin and
// URL strings are built, because port 0 is replaced by the one the system picks.
core::Result<void> LoopbackServer::bind(const std::string& hostPort) {
    auto addr = parseLoopback(hostPort);
    if (!addr) return std::unexpected(addr.error());
    auto token = randomToken();
    if (!token) return std::unexpected(token.error());
    Impl& m = *impl_;
    m.token = *token;

    // Calls may block (Git, the network, a waiting wizard), and every open event stream
    // holds a thread of its own.
    m.http.new_task_queue = [] { return new httplib::ThreadPool(16); };
    m.http.set_tcp_nodelay(true);
    m.http.set_payload_max_length(kMaxBody);
    m.http.set_keep_alive_timeout(2);
    m.http.set_keep_alive_max_count(1000);

    // "localhost" listens on the IPv4 loopback address only, though the URL and the Host check
    // keep the name.
    const std::string bindHost = addr->host == "localhost" ? "127.0.0.1" : addr->host;
    int port = addr->port;
    if (port == 0) {
        port = m.http.bind_to_any_port(bindHost);
        if (port < 0) return core::fail("cannot listen on " + hostPort);
    } else if (!m.http.bind_to_port(bindHost, port)) {
        return core::fail("cannot listen on " + hostPort + " (is the port in use?)");
    }
    m.port = port;
    // An IPv6 host needs brackets in a URL and in the Host header, to keep its colons apart from
    // the port's.
    const std::string shown = addr->host == "::1" ? "[::1]" : addr->host;
    m.hostHeader = shown + ":" + std::to_string(port);
    m.origin = "http://" + m.hostHeader;
    m.url = m.origin + "/?token=" + m.token;
    m.routes();
    m.bound = true;
    return {};
}

const std::string& LoopbackServer::origin() const { return impl_->origin; }
const std::string& LoopbackServer::url() const { return impl_->url; }
const std::string& LoopbackServer::token() const { return impl_->token; }
int LoopbackServer::port() const { return impl_->port; }
Context& LoopbackServer::context() { return impl_->ctx; }

void LoopbackServer::run() {
    if (!impl_->bound || impl_->stopped) return;
    impl_->http.listen_after_bind();
}

void LoopbackServer::stop() {
    // Set first, so a run() that comes later returns at once. Closing the hub then wakes the
    // streams waiting in next(), which would otherwise hold their threads for up to 15 seconds.
    impl_->stopped = true;
    impl_->hub.close();
    if (impl_->bound) impl_->http.forceStop();
}

}  // namespace shell
