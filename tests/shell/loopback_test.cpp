// The loopback transport over real HTTP: the token, Host and Origin checks, the status codes
// of calls, the page's files, and events on the server-sent event stream.

#include <gtest/gtest.h>
#include <httplib.h>

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <regex>
#include <streambuf>
#include <thread>

#include "shell/loopback.hpp"
#include "shell/shell.hpp"

using shell::json;
using namespace std::chrono_literals;

namespace {

// Names carry no leading slash: "/" is answered with index.html and "/assets/app.js" with
// assets/app.js. The types are given bare, and the server adds the charset when it answers.
const shell::Asset kPage[] = {
    {"index.html", "text/html", "<!doctype html><title>t</title><script type=module src=/assets/app.js></script>"},
    {"assets/app.js", "text/javascript", "export const x = 1;"},
};

// Lets a test wait for one call to arrive while another is still running.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    // Guarded by mu and never set back to false, so a Wait that arrives after Release returns at
    // once.
    bool open = false;
};

// Wait and Release hold the gate by reference, so it has to outlive the returned table and any
// call still running.
shell::Methods testMethods(Gate& gate) {
    shell::Methods m;
    m.add("Echo", [](const json& args) -> core::Result<json> { return args; });
    m.add("Nothing", [](const json&) -> core::Result<json> { return json(nullptr); });
    m.add("Fail", [](const json&) -> core::Result<json> { return core::fail("it broke: \"badly\""); });
    // A handler put in with add gets the JSON as it was sent, even when it is no list, so this one
    // checks the shape itself.
    m.add("Strict", [](const json& args) -> core::Result<json> {
        if (!args.is_array()) return core::fail("Strict: arguments must be a list");
        return json(args.size());
    });
    m.add("Wait", [&gate](const json&) -> core::Result<json> {
        std::unique_lock lk(gate.mu);
        // Waiting lets go of the mutex, which is what allows Release to take it. The time limit
        // makes the call end with an error instead of hanging should calls ever run one after
        // another.
        if (!gate.cv.wait_for(lk, 10s, [&] { return gate.open; })) return core::fail("never released");
        return json("released");
    });
    m.add("Release", [&gate](const json&) -> core::Result<json> {
        std::lock_guard lk(gate.mu);
        gate.open = true;
        gate.cv.notify_all();
        return json(nullptr);
    });
    return m;
}

// Runs a real server on its own thread for each test. The members are declared in the order they
// depend on each other: the methods refer to the gate, opts points to the methods, and the server
// is made from opts. They are destroyed in reverse, after TearDown has ended the thread.
struct Loopback : ::testing::Test {
    Gate gate;
    shell::Methods methods = testMethods(gate);
    shell::Options opts{.methods = &methods, .assets = kPage};
    std::unique_ptr<shell::LoopbackServer> server;
    std::thread runner;

    void SetUp() override {
        server = std::make_unique<shell::LoopbackServer>(opts);
        // Port 0 asks the system for a free port. Binding comes before the thread starts, so
        // port() is known by the time a test builds its first request.
        auto bound = server->bind("127.0.0.1:0");
        ASSERT_TRUE(bound) << bound.error().text();
        runner = std::thread([this] { server->run(); });
    }
    void TearDown() override {
        // run() blocks its thread until stop() is called, so joining first would hang. Both checks
        // matter: a failed bind leaves no thread to join, and a test may have stopped and joined
        // already, in which case stop() is called a second time.
        if (server) server->stop();
        if (runner.joinable()) runner.join();
    }

    httplib::Client client() {
        httplib::Client c("127.0.0.1", server->port());
        c.set_read_timeout(10, 0);
        return c;
    }
    httplib::Headers withToken(httplib::Headers h = {}) {
        h.emplace("X-Keelpost-Token", server->token());
        return h;
    }
    // Adds no token of its own, so that refusals can be tested too; callers pass withToken() when
    // the call should get through. A new client for each call means that calls made at the same
    // time do not share a connection.
    httplib::Result rpc(const std::string& method, const std::string& body, httplib::Headers headers) {
        return client().Post(("/rpc/" + method).c_str(), headers, body, "application/json");
    }
};

TEST_F(Loopback, AddressAndToken) {
    EXPECT_EQ(server->origin(), "http://127.0.0.1:" + std::to_string(server->port()));
    EXPECT_TRUE(std::regex_match(server->token(), std::regex("[0-9a-f]{64}")));
    EXPECT_EQ(server->url(), server->origin() + "/?token=" + server->token());
    // This server is bound but never run, which is enough for it to have a token of its own to
    // compare.
    shell::LoopbackServer other(opts);
    ASSERT_TRUE(other.bind("127.0.0.1:0"));
    EXPECT_NE(other.token(), server->token());
}

TEST_F(Loopback, CallsAnswerWithStatusAndJson) {
    struct Case {
        const char* method;
        std::string body;
        int status;
        std::string answer;
    };
    // The status tells the kinds of failure apart: 400 for a body that is not JSON, 404 for an
    // unknown method, and 422 for an error the handler itself returned. An empty body is not
    // malformed; it counts as an empty list of arguments.
    const Case cases[] = {
        {"Echo", R"([1,"two",{"x":null}])", 200, R"([1,"two",{"x":null}])"},
        {"Echo", "", 200, "[]"},
        {"Nothing", "[]", 200, "null"},
        {"Fail", "[]", 422, R"({"error":"it broke: \"badly\""})"},
        {"Strict", R"({"not":"a list"})", 422, R"({"error":"Strict: arguments must be a list"})"},
        {"Echo", "[1,", 400, R"({"error":"Echo: the arguments are not JSON"})"},
        {"Missing", "[]", 404, R"({"error":"unknown method Missing"})"},
    };
    for (const auto& c : cases) {
        // The client offers compression on purpose, so that a missing Content-Encoding header
        // shows the server's own choice and not the client's.
        auto res = rpc(c.method, c.body, withToken({{"Accept-Encoding", "br, gzip, deflate"}}));
        ASSERT_TRUE(res) << c.method;
        EXPECT_EQ(res->status, c.status) << c.method << " " << c.body;
        EXPECT_EQ(res->body, c.answer) << c.method << " " << c.body;
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << c.method;
        EXPECT_FALSE(res->has_header("Content-Encoding")) << c.method << ": nothing is compressed on loopback";
    }
}

TEST_F(Loopback, RefusesWithoutTokenOrFromElsewhere) {
    const std::string own = server->origin();
    const std::string host = "127.0.0.1:" + std::to_string(server->port());
    struct Case {
        const char* what;
        httplib::Headers headers;
        int status;
    };
    const Case cases[] = {
        {"no token", {}, 403},
        {"wrong token", {{"X-Keelpost-Token", std::string(64, 'a')}}, 403},
        {"token prefix", {{"X-Keelpost-Token", server->token().substr(0, 32)}}, 403},
        {"right token", withToken(), 200},
        {"own origin", withToken({{"Origin", own}}), 200},
        {"other origin", withToken({{"Origin", "http://evil.example"}}), 403},
        {"other port", withToken({{"Origin", "http://127.0.0.1:1"}}), 403},
        {"opaque origin", withToken({{"Origin", "null"}}), 403},
        {"other host", withToken({{"Host", "evil.example"}}), 403},
        {"rebound name", withToken({{"Host", "evil.example:" + std::to_string(server->port())}}), 403},
        {"localhost is another host", withToken({{"Host", "localhost:" + std::to_string(server->port())}}), 403},
        {"own host", withToken({{"Host", host}}), 200},
    };
    for (const auto& c : cases) {
        auto res = rpc("Echo", "[]", c.headers);
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what;
        if (c.status == 403) {
            EXPECT_NE(res->body.find("\"error\""), std::string::npos) << c.what;
        }
    }
    // An unknown method without the token says nothing about which methods exist.
    EXPECT_EQ(rpc("Missing", "[]", {})->status, 403);
}

TEST_F(Loopback, ServesThePageWithItsPolicy) {
    auto c = client();
    // The page itself is served without a token, unlike calls and events; only the Host check
    // applies to it, as the last line of this test shows.
    auto index = c.Get("/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->status, 200);
    EXPECT_EQ(index->body, kPage[0].body);
    EXPECT_EQ(index->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(index->get_header_value("Content-Security-Policy").find("script-src 'self'"), std::string::npos);

    auto withQuery = c.Get(("/?token=" + server->token()).c_str());
    ASSERT_TRUE(withQuery);
    EXPECT_EQ(withQuery->body, kPage[0].body);

    auto script = c.Get("/assets/app.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->status, 200);
    EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");

    EXPECT_EQ(c.Get("/assets/none.js")->status, 404);
    EXPECT_EQ(c.Get("/", {{"Host", "evil.example"}})->status, 403);
}

TEST_F(Loopback, CallsRunAtTheSameTime) {
    auto waiting = std::async(std::launch::async, [&] { return rpc("Wait", "[]", withToken()); });
    // Gives Wait time to arrive first, which is the order this test is about. If Release should
    // still win the race, the gate stays open and the answers are the same.
    std::this_thread::sleep_for(50ms);
    auto release = rpc("Release", "[]", withToken());
    ASSERT_TRUE(release);
    EXPECT_EQ(release->status, 200);
    auto waited = waiting.get();
    ASSERT_TRUE(waited);
    EXPECT_EQ(waited->body, R"("released")");
}

// Reads the event stream until `want` frames arrived (or ten seconds passed).
std::vector<std::string> readEvents(int port, const std::string& token, size_t want, std::promise<void>* connected = nullptr) {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(10, 0);
    std::string buffer;
    std::vector<std::string> frames;
    bool first = true;
    c.Get(("/events?token=" + token).c_str(), [&](const char* data, size_t n) {
        // Any first bytes count as connected, even when they hold no event. The flag keeps
        // set_value from being called twice, which would throw.
        if (first && connected) connected->set_value();
        first = false;
        buffer.append(data, n);
        // A chunk may hold several frames or only part of one, so the text is gathered and cut at
        // each blank line. From "event: a\ndata: 1\n\nevent: b" one frame is taken, and "event: b"
        // stays in the buffer until the rest arrives.
        for (size_t end; (end = buffer.find("\n\n")) != std::string::npos;) {
            std::string frame = buffer.substr(0, end);
            buffer.erase(0, end + 2);
            if (frame.starts_with("event: ")) frames.push_back(frame);
        }
        // The stream has no end of its own, so returning false is how the client breaks off once
        // it has enough frames.
        return frames.size() < want;
    });
    return frames;
}

TEST_F(Loopback, EventsWaitForAPageThenStream) {
    auto& ctx = server->context();
    // Sent before anyone listens: kept for the first page that subscribes.
    ctx.emit("setup:log", "first line");
    ctx.emit("setup:prompt", json{{"id", 1}, {"text", "Pick \u2028 one"}});

    // Declared before the reader, so it is destroyed after it: the future from std::async waits
    // for its thread, which still uses this promise.
    std::promise<void> connected;
    auto reader = std::async(std::launch::async, [&] { return readEvents(server->port(), server->token(), 3, &connected); });
    ASSERT_EQ(connected.get_future().wait_for(10s), std::future_status::ready);
    // Sent only once the stream is open, so the third frame tests live delivery, while the first
    // two come from what was kept.
    ctx.emit("setup:done", "");
    auto frames = reader.get();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], "event: setup:log\ndata: \"first line\"");
    EXPECT_EQ(frames[1], "event: setup:prompt\ndata: {\"id\":1,\"text\":\"Pick \u2028 one\"}");
    EXPECT_EQ(frames[2], "event: setup:done\ndata: \"\"");
}

TEST_F(Loopback, StopEndsOpenEventStreams) {
    std::promise<void> connected;
    // No event is sent in this test, so the one frame asked for never comes, and the reader can
    // only return when the stream ends. The five seconds allowed below are shorter than the
    // client's read timeout of ten, so a timeout can't pass for a proper stop.
    auto reader = std::async(std::launch::async, [&] { return readEvents(server->port(), server->token(), 1, &connected); });
    ASSERT_EQ(connected.get_future().wait_for(10s), std::future_status::ready);
    server->stop();
    ASSERT_EQ(reader.wait_for(5s), std::future_status::ready) << "a page's open event stream kept the server from stopping";
    EXPECT_TRUE(reader.get().empty());
    // run() must return as well, not just the stream. After this TearDown finds nothing left to
    // join.
    runner.join();
}

TEST_F(Loopback, EventStreamNeedsTheToken) {
    auto c = client();
    EXPECT_EQ(c.Get("/events")->status, 403);
    EXPECT_EQ(c.Get("/events?token=wrong")->status, 403);
    auto foreign = c.Get(("/events?token=" + server->token()).c_str(), {{"Origin", "http://evil.example"}});
    EXPECT_EQ(foreign->status, 403);
}

TEST_F(Loopback, DialogsNeedTheWindow) {
    auto r = server->context().chooseFolder("Choose a folder");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "folder dialogs need the desktop window");
}

TEST(LoopbackAddress, OnlyLoopbackHosts) {
    struct Case {
        const char* given;
        const char* host;  // null: refused
        int port;
    };
    // Accepted hosts come back in one plain form: lower case, without brackets, and with the long
    // form of ::1 shortened. All of 127.x.x.x is meant to pass, not just 127.0.0.1. The port is
    // required and must be a whole number from 0 to 65535, and an IPv6 address needs brackets so
    // that its own colons are not taken for the one before the port.
    const Case cases[] = {
        {"127.0.0.1:0", "127.0.0.1", 0},
        {"127.3.2.1:8080", "127.3.2.1", 8080},
        {"localhost:5000", "localhost", 5000},
        {"LocalHost:1", "localhost", 1},
        {"[::1]:0", "::1", 0},
        {"[0:0:0:0:0:0:0:1]:9", "::1", 9},
        {"0.0.0.0:0", nullptr, 0},
        {"192.168.1.10:80", nullptr, 0},
        {"10.0.0.1:80", nullptr, 0},
        {"example.com:80", nullptr, 0},
        {"[::]:0", nullptr, 0},
        {"[::ffff:127.0.0.1]:0", nullptr, 0},
        {"::1:0", nullptr, 0},
        {"127.0.0.1", nullptr, 0},
        {"127.0.0.1:", nullptr, 0},
        {"127.0.0.1:65536", nullptr, 0},
        {"127.0.0.1:-1", nullptr, 0},
        {"127.0.0.1:80x", nullptr, 0},
        {"[::1]", nullptr, 0},
        {"", nullptr, 0},
    };
    for (const auto& c : cases) {
        auto r = shell::parseLoopback(c.given);
        if (!c.host) {
            EXPECT_FALSE(r) << c.given;
            continue;
        }
        ASSERT_TRUE(r) << c.given << ": " << r.error().text();
        EXPECT_EQ(r->host, c.host) << c.given;
        EXPECT_EQ(r->port, c.port) << c.given;
    }
    EXPECT_EQ(shell::parseLoopback("0.0.0.0:80").error().text(),
              "serve address 0.0.0.0:80 is not a loopback address (127.0.0.1, ::1 or localhost)");
}

TEST(LoopbackAddress, IPv6AndLocalhostAnswerUnderTheirOwnNames) {
    shell::Methods none;
    for (const char* given : {"[::1]:0", "localhost:0"}) {
        shell::Options opts{.methods = &none, .assets = kPage};
        shell::LoopbackServer server(opts);
        ASSERT_TRUE(server.bind(given)) << given;
        std::thread t([&] { server.run(); });
        // Cutting at the last colon drops only the port: "[::1]:0" becomes "[::1]" with its inner
        // colons intact, and "localhost:0" becomes "localhost".
        const std::string host = std::string(given).substr(0, std::string(given).rfind(':'));
        EXPECT_EQ(server.origin(), "http://" + host + ":" + std::to_string(server.port()));
        httplib::Client c(server.origin().c_str());
        auto res = c.Get("/");
        ASSERT_TRUE(res) << given;
        EXPECT_EQ(res->status, 200) << given;
        server.stop();
        t.join();
    }
}

// An ostream whose text another thread can wait for.
class WatchedOutput : public std::streambuf {
public:
    // Returns a copy of whatever has arrived, even when the time runs out without a full line, so
    // the caller's failed match can show it.
    std::string waitForLine(std::chrono::seconds limit) {
        std::unique_lock lk(mu_);
        cv_.wait_for(lk, limit, [&] { return text_.find('\n') != std::string::npos; });
        return text_;
    }

protected:
    // The buffer is never given any storage, so each character written to the stream comes through
    // here one at a time.
    int overflow(int c) override {
        if (c != EOF) {
            std::lock_guard lk(mu_);
            text_ += static_cast<char>(c);
            cv_.notify_all();
        }
        return c;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::string text_;
};

TEST(RunServe, AnnouncesOneLineServesAndStopsOnSignal) {
    Gate gate;
    shell::Methods methods = testMethods(gate);
    std::atomic<bool> started{false};
    shell::Options opts{.startup = [&](shell::Context&) { started = true; }, .methods = &methods, .assets = kPage};
    WatchedOutput out;
    std::ostream announce(&out);
    auto serving = std::async(std::launch::async, [&] { return shell::runServe(opts, "127.0.0.1:0", announce); });

    const std::string line = out.waitForLine(10s);
    std::smatch m;
    // The match covers the whole text, so nothing may stand before or after the one line. Group 1
    // is the address to connect to, group 3 the token.
    ASSERT_TRUE(std::regex_match(line, m, std::regex("Keelpost is serving at (http://127\\.0\\.0\\.1:([0-9]+))/\\?token=([0-9a-f]{64})\n")))
        << line;
    // Checked right after the line was seen, so startup has to run before the address is
    // announced. The flag is atomic because startup is called on the serving thread.
    EXPECT_TRUE(started);
    httplib::Client c(m[1].str().c_str());
    auto res = c.Post("/rpc/Echo", {{"X-Keelpost-Token", m[3].str()}}, "[\"hi\"]", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "[\"hi\"]");

    ::kill(::getpid(), SIGTERM);
    // The signal goes to the whole test process, so runServe has to catch it, or the test run
    // itself would end. It is sent only after a call was answered, when the server is known to be
    // up.
    ASSERT_EQ(serving.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(serving.get());
}

TEST(RunServe, RefusesOtherAddresses) {
    shell::Options opts{.assets = kPage};
    std::ostringstream announce;
    auto r = shell::runServe(opts, "0.0.0.0:0", announce);
    ASSERT_FALSE(r);
    // A refused address must fail before anything is announced, as a reader of that line would
    // take the server to be running.
    EXPECT_EQ(announce.str(), "");
}

}  // namespace
