#include "panelsim/server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/context.hpp"
#include "mcpserver/api.hpp"
#include "tempdir.hpp"

namespace {

nlohmann::json scenario() {
    return {
        {"tokens", {{{"token", "good"}, {"actor", {{"name", "Ada"}}}}, {{"token", "old"}, {"revoked", true}}}},
        {"servers", {{{"id", 1}, {"name", "fra-1"}}, {{"id", "b7"}, {"name", "ams-1"}}}},
    };
}

class PanelsimTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim.start()); }

    core::Result<mcpserver::Value> call(const std::string& token, const std::string& method, const std::string& path,
                                        const mcpserver::Value& body = nullptr) {
        mcpserver::API api{sim.apiURL(), token, nullptr, "test/1"};
        return api.Do(core::Context().withTimeout(std::chrono::seconds(10)), method, path, {}, body);
    }
    std::string errorOf(const core::Result<mcpserver::Value>& r) { return r ? "(no error)" : r.error().text(); }

    panelsim::Server sim{scenario()};
};

TEST_F(PanelsimTest, TokensAreChecked) {
    auto me = call("good", "GET", "/me");
    ASSERT_TRUE(me) << me.error().text();
    EXPECT_EQ((*me)["actor"]["name"], "Ada");

    EXPECT_EQ(errorOf(call("", "GET", "/me")), "UNAUTHORIZED: invalid or missing API token (HTTP 401)");
    EXPECT_EQ(errorOf(call("bad", "GET", "/servers")), "UNAUTHORIZED: invalid or missing API token (HTTP 401)");
    EXPECT_EQ(errorOf(call("old", "GET", "/me")), "UNAUTHORIZED: this API token was revoked (HTTP 401)");

    sim.update([](nlohmann::json& s) { s["tokens"][0]["revoked"] = true; });
    EXPECT_EQ(errorOf(call("good", "GET", "/me")), "UNAUTHORIZED: this API token was revoked (HTTP 401)");
}

TEST_F(PanelsimTest, ResourcesAndUnknownPaths) {
    auto list = call("good", "GET", "/servers");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 2u);
    for (const char* key : {"1", "b7", "ams-1"}) {
        auto one = call("good", "GET", std::string("/servers/") + key);
        ASSERT_TRUE(one) << key << ": " << one.error().text();
    }
    EXPECT_EQ(errorOf(call("good", "GET", "/servers/9")), "NOT_FOUND: server 9 not found (HTTP 404)");
    EXPECT_EQ(errorOf(call("good", "GET", "/nothing/here")), "NOT_FOUND: no such endpoint: GET /nothing/here (HTTP 404)");
    EXPECT_EQ(errorOf(call("good", "POST", "/servers", {{"name", "x"}})),
              "METHOD_NOT_ALLOWED: POST is not allowed on /servers (HTTP 405)");
    // A missing list is an empty one.
    auto projects = call("good", "GET", "/projects");
    ASSERT_TRUE(projects);
    EXPECT_EQ(*projects, nlohmann::json::array());

    httplib::Client web("127.0.0.1", sim.port());
    auto page = web.Get("/projects/shop");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html");
}

TEST_F(PanelsimTest, RecordsWhatItReceived) {
    ASSERT_FALSE(call("good", "PATCH", "/servers/1?x=1", {{"b", 2}, {"a", 1}}));
    auto reqs = sim.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "PATCH");
    EXPECT_EQ(reqs[0].path, "/api/v1/servers/1");
    EXPECT_EQ(reqs[0].query, "x=1");
    EXPECT_EQ(reqs[0].body, R"({"a":1,"b":2})");
    EXPECT_EQ(reqs[0].header("content-type"), "application/json");
    EXPECT_TRUE(reqs[0].has("Idempotency-Key"));
    EXPECT_FALSE(reqs[0].has("REMOTE_ADDR"));

    httplib::Client web("127.0.0.1", sim.port());
    auto listed = web.Get("/__requests");
    ASSERT_TRUE(listed);
    auto v = nlohmann::json::parse(listed->body);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0]["body"], R"({"a":1,"b":2})");
    ASSERT_TRUE(web.Delete("/__requests"));
    EXPECT_TRUE(sim.requests().empty());
}

TEST(Panelsim, ListensOnAGivenPort) {
    panelsim::Server first{scenario()};
    ASSERT_TRUE(first.start());
    int port = first.port();
    first.stop();

    panelsim::Server second{scenario()};
    ASSERT_TRUE(second.start(port));
    EXPECT_EQ(second.url(), "http://127.0.0.1:" + std::to_string(port));
    panelsim::Server third{scenario()};
    EXPECT_FALSE(third.start(port));
}

TEST(Panelsim, LoadsScenarioFiles) {
    testing_support::TempDir tmp;
    EXPECT_FALSE(panelsim::Server::load(tmp.write("bad.json", "[1, 2]")));
    EXPECT_FALSE(panelsim::Server::load(tmp.path() + "/missing.json"));
    auto demo = panelsim::Server::load(KEELPOST_SOURCE "/tools/panelsim/scenarios/demo.json");
    ASSERT_TRUE(demo) << demo.error().text();
    EXPECT_GE((*demo)->state()["servers"].size(), 2u);
}

TEST(Panelsim, CommandLinePrintsItsAddressAndStopsOnTerm) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl(KEELPOST_BIN "/panelsim", "panelsim", KEELPOST_SOURCE "/tools/panelsim/scenarios/demo.json", nullptr);
        _exit(127);
    }
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    ASSERT_EQ(line.rfind("http://127.0.0.1:", 0), 0u) << line;

    mcpserver::API api{line + "/api/v1", "demo-token", nullptr, "test/1"};
    auto me = api.Do(core::Context().withTimeout(std::chrono::seconds(10)), "GET", "/me");
    EXPECT_TRUE(me) << me.error().text();

    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
