/*
 * Runs a panelsim::Server inside the test process and sends it real HTTP requests through
 * mcpserver::API, then compares the JSON answers or the full error texts with fixed strings. The
 * fixtures build the server from scenario(), and their tests alter its state through update() or
 * through requests and read back what arrived with requests(). The firewall fixture has to seed
 * its rules before it hands over to the base SetUp, which starts the server. The tests without a
 * fixture cover choosing a port, loading scenario files, and the built program run as a child
 * process.
 */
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
    // The ids differ in type on purpose, a number for fra-1 and a string for ams-1, so lookups
    // have to cope with both.
    return {
        {"tokens", {{{"token", "good"}, {"actor", {{"name", "Ada"}}}}, {{"token", "old"}, {"revoked", true}}}},
        {"servers", {{{"id", 1}, {"name", "fra-1"}}, {{"id", "b7"}, {"name", "ams-1"}}}},
    };
}

class PanelsimTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a server
    // that did not start.
    void SetUp() override { ASSERT_TRUE(sim.start()); }

    core::Result<mcpserver::Value> call(const std::string& token, const std::string& method, const std::string& path,
                                        const mcpserver::Value& body = nullptr) {
        // A new client for every call lets one test switch tokens freely.
        mcpserver::API api{sim.apiURL(), token, nullptr, "test/1"};
        return api.Do(core::Context().withTimeout(std::chrono::seconds(10)), method, path, {}, body);
    }
    // A success becomes "(no error)", so a request that should have failed shows up as a plain
    // string mismatch and error() is never read on a good result.
    std::string errorOf(const core::Result<mcpserver::Value>& r) { return r ? "(no error)" : r.error().text(); }

    // Built together with the fixture but started in SetUp, which leaves a derived fixture room to
    // change the state in between. gtest makes a new fixture object for each test, so changes do
    // not leak from one to the next.
    panelsim::Server sim{scenario()};
};

TEST_F(PanelsimTest, TokensAreChecked) {
    auto me = call("good", "GET", "/me");
    ASSERT_TRUE(me) << me.error().text();
    EXPECT_EQ((*me)["actor"]["name"], "Ada");

    EXPECT_EQ(errorOf(call("", "GET", "/me")), "UNAUTHORIZED: invalid or missing API token (HTTP 401)");
    EXPECT_EQ(errorOf(call("bad", "GET", "/servers")), "UNAUTHORIZED: invalid or missing API token (HTTP 401)");
    EXPECT_EQ(errorOf(call("old", "GET", "/me")), "UNAUTHORIZED: this API token was revoked (HTTP 401)");

    // Entry 0 is the token "good", which was accepted above. Changing it on the running server
    // shows that tokens are checked against the current state on each request.
    sim.update([](nlohmann::json& s) { s["tokens"][0]["revoked"] = true; });
    EXPECT_EQ(errorOf(call("good", "GET", "/me")), "UNAUTHORIZED: this API token was revoked (HTTP 401)");
}

TEST_F(PanelsimTest, ResourcesAndUnknownPaths) {
    auto list = call("good", "GET", "/servers");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 2u);
    // One lookup takes three kinds of key: "1" matches the numeric id 1 by its text, "b7" matches
    // a string id, and "ams-1" matches a name.
    for (const char* key : {"1", "b7", "ams-1"}) {
        auto one = call("good", "GET", std::string("/servers/") + key);
        ASSERT_TRUE(one) << key << ": " << one.error().text();
    }
    EXPECT_EQ(errorOf(call("good", "GET", "/servers/9")), "NOT_FOUND: server 9 not found (HTTP 404)");
    EXPECT_EQ(errorOf(call("good", "GET", "/nothing/here")), "NOT_FOUND: no such endpoint: GET /nothing/here (HTTP 404)");
    EXPECT_EQ(errorOf(call("good", "POST", "/servers", {{"name", "x"}})), "METHOD_NOT_ALLOWED: POST is not allowed on /servers (HTTP 405)");
    // A missing list is an empty one.
    auto projects = call("good", "GET", "/projects");
    ASSERT_TRUE(projects);
    EXPECT_EQ(*projects, nlohmann::json::array());

    // A plain client, without a token and outside the API prefix. The scenario has no project
    // called shop, yet the web page still answers 200.
    httplib::Client web("127.0.0.1", sim.port());
    auto page = web.Get("/projects/shop");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html");
}

TEST_F(PanelsimTest, RecordsWhatItReceived) {
    // The call has to fail, yet it must still be recorded: refused requests count as received.
    ASSERT_FALSE(call("good", "PATCH", "/servers/1?x=1", {{"b", 2}, {"a", 1}}));
    auto reqs = sim.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "PATCH");
    EXPECT_EQ(reqs[0].path, "/api/v1/servers/1");
    EXPECT_EQ(reqs[0].query, "x=1");
    // The body was written with b first. nlohmann::json keeps object keys sorted, so it is sent
    // with a first.
    EXPECT_EQ(reqs[0].body, R"({"a":1,"b":2})");
    EXPECT_EQ(reqs[0].header("content-type"), "application/json");
    EXPECT_TRUE(reqs[0].has("Idempotency-Key"));
    // cpp-httplib can add REMOTE_ADDR to the headers on the server side. The record should hold
    // what the client sent, so that entry must not appear.
    EXPECT_FALSE(reqs[0].has("REMOTE_ADDR"));

    httplib::Client web("127.0.0.1", sim.port());
    auto listed = web.Get("/__requests");
    ASSERT_TRUE(listed);
    auto v = nlohmann::json::parse(listed->body);
    // Still one entry, so reading the list over HTTP does not record itself. The same goes for the
    // DELETE below, after which the list is empty.
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0]["body"], R"({"a":1,"b":2})");
    ASSERT_TRUE(web.Delete("/__requests"));
    EXPECT_TRUE(sim.requests().empty());
}

class FirewallTest : public PanelsimTest {
protected:
    void SetUp() override {
        sim.update([](nlohmann::json& s) {
            // A null server_id makes rule 1 apply to every server, while rule 2 belongs to b7
            // alone.
            s["firewall_rules"] = {{{"id", 1}, {"server_id", nullptr}, {"action", "allow"}, {"text", "allow in tcp 22 from anywhere"}},
                                   {{"id", 2}, {"server_id", "b7"}, {"action", "allow"}, {"text", "allow in tcp 80 from anywhere"}}};
            // Keyed by the server's id as text, because JSON object keys are strings: "1" here
            // stands for the numeric id 1.
            s["firewalls"] = {{"1", {{"services", {{{"name", "pg"}, {"mesh_port", 5432}, {"allowed", {"ams-1"}}}}}}}};
        });
        // Overriding SetUp hides the base version, so without this call the server would never
        // start.
        PanelsimTest::SetUp();
    }
    // Flattens each rule to "text [scope]" so that a whole list can be compared at once. A failed
    // request comes back as a single "error: ..." element, which then shows in the mismatch.
    std::vector<std::string> ruleTexts(const std::string& server) {
        auto fw = call("good", "GET", "/servers/" + server + "/firewall");
        std::vector<std::string> out;
        if (!fw) return {"error: " + fw.error().text()};
        for (auto& r : (*fw)["rules"]) out.push_back(r["text"].get<std::string>() + " [" + r["scope"].get<std::string>() + "]");
        return out;
    }
    // Builds a complete request body in which the fields of extra replace the defaults. For
    // example, {"ports": "9100"} gives an incoming tcp allow rule for port 9100 on server 1, from
    // any peer.
    nlohmann::json rule(nlohmann::json extra) {
        nlohmann::json b = {{"server_id", 1},     {"direction", "in"}, {"action", "allow"}, {"protocol", "tcp"}, {"ports", ""},
                            {"peer_kind", "any"}, {"peer", nullptr},   {"comment", ""},     {"confirm", false}};
        b.update(extra);
        return b;
    }
};

TEST_F(FirewallTest, ListsTheRulesOfAServerWithItsStateAndServices) {
    auto fw = call("good", "GET", "/servers/1/firewall");
    ASSERT_TRUE(fw) << fw.error().text();
    EXPECT_EQ((*fw)["state"]["available"], true);
    EXPECT_TRUE((*fw)["state"]["error"].is_null());
    EXPECT_EQ((*fw)["services"][0]["allowed"][0], "ams-1");
    EXPECT_EQ(ruleTexts("1"), std::vector<std::string>{"allow in tcp 22 from anywhere [all]"});
    // The name ams-1 leads to server b7, which has its own rule as well as the shared one. The
    // scope tells them apart: "all" for a null server_id, "server" for a bound rule.
    EXPECT_EQ(ruleTexts("ams-1"),
              (std::vector<std::string>{"allow in tcp 22 from anywhere [all]", "allow in tcp 80 from anywhere [server]"}));
    EXPECT_EQ(errorOf(call("good", "GET", "/servers/9/firewall")), "NOT_FOUND: server 9 not found (HTTP 404)");
}

TEST_F(FirewallTest, AddsRulesAndRefusesBadOnes) {
    // The body lists just the fields that differ from the defaults in rule().
    struct Case {
        nlohmann::json body;
        std::string want;  // the rule's text, or the error
    };
    // clang-format off
    std::vector<Case> cases = {
        {{{"ports", "80, 443"}, {"comment", "web"}}, "allow in tcp 80, 443 from anywhere"},
        {{{"protocol", "udp"}, {"ports", "8000-8100"}, {"peer_kind", "server"}, {"peer", "b7"}}, "allow in udp 8000-8100 from ams-1"},
        {{{"direction", "out"}, {"protocol", "icmp"}, {"peer_kind", "cidr"}, {"peer", "198.51.100.7, 203.0.113.0/24"}},
         "allow out icmp to 198.51.100.7, 203.0.113.0/24"},
        {{{"action", "deny"}, {"ports", "5432"}, {"peer_kind", "network"}}, "deny in tcp 5432 from the private network"},
        {{{"ports", "0"}}, "VALIDATION_ERROR: ports: use a port, a list (80,443) or a range (8000-8100) between 1 and 65535 (HTTP 422)"},
        {{{"ports", "90-80"}}, "VALIDATION_ERROR: ports: use a port, a list (80,443) or a range (8000-8100) between 1 and 65535 (HTTP 422)"},
        {{{"protocol", "icmp"}, {"ports", "22"}}, "VALIDATION_ERROR: ports need the protocol tcp or udp (HTTP 422)"},
        {{{"peer_kind", "cidr"}, {"peer", "not an address"}}, "VALIDATION_ERROR: peer: enter IP addresses or networks, such as 203.0.113.0/24 (HTTP 422)"},
        {{{"peer_kind", "server"}, {"peer", "9"}}, "VALIDATION_ERROR: peer: choose one of the servers (HTTP 422)"},
        {{{"direction", "sideways"}}, "VALIDATION_ERROR: direction must be in or out (HTTP 422)"},
        {{{"comment", std::string(81, 'x')}}, "VALIDATION_ERROR: comment: at most 80 characters (HTTP 422)"},
        {{{"server_id", 9}}, "NOT_FOUND: server 9 not found (HTTP 404)"},
    };
    // clang-format on
    for (auto& c : cases) {
        // The cases share one server, so accepted rules pile up while the loop runs.
        auto r = call("good", "POST", "/firewall-rules", rule(c.body));
        EXPECT_EQ(r ? (*r)["text"].get<std::string>() : r.error().text(), c.want) << c.body.dump();
    }
    auto listed = ruleTexts("1");
    // Rule 1 from the fixture plus the four accepted cases make 5. The eight refused cases must
    // leave nothing behind, and rule 2 belongs to b7.
    EXPECT_EQ(listed.size(), 5u);
    auto fw = call("good", "GET", "/servers/1/firewall");
    ASSERT_TRUE(fw);
    EXPECT_TRUE((*fw)["state"]["applied_at"].is_string()) << "adding a rule applies the firewall";

    // A rule on every server shows on each of them.
    auto all = call("good", "POST", "/firewall-rules", rule({{"server_id", nullptr}, {"ports", "9100"}}));
    ASSERT_TRUE(all) << all.error().text();
    EXPECT_EQ(ruleTexts("b7").back(), "allow in tcp 9100 from anywhere [all]");
}

TEST_F(FirewallTest, RiskyRulesNeedConfirmation) {
    const std::string ssh =
        "CONFIRMATION_REQUIRED: this rule blocks port 22: you may lose SSH access to the server. Confirm to add it anyway (HTTP 409)";
    const std::string out =
        "CONFIRMATION_REQUIRED: this rule blocks all outgoing traffic: the server's agent would stop answering. Confirm to add it anyway (HTTP 409)";
    struct Case {
        nlohmann::json body;
        std::string want;
    };
    std::vector<Case> cases = {
        {{{"action", "deny"}}, ssh},
        {{{"action", "deny"}, {"ports", "20-25"}, {"peer_kind", "cidr"}, {"peer", "0.0.0.0/0"}}, ssh},
        {{{"action", "deny"}, {"protocol", "any"}}, ssh},
        {{{"action", "deny"}, {"direction", "out"}, {"protocol", "any"}}, out},
        {{{"action", "deny"}, {"ports", "80"}}, "deny in tcp 80 from anywhere"},
        {{{"action", "deny"}, {"protocol", "udp"}, {"ports", "22"}}, "deny in udp 22 from anywhere"},
        {{{"action", "deny"}, {"peer_kind", "network"}}, "deny in tcp from the private network"},
        {{{"action", "deny"}, {"confirm", true}}, "deny in tcp from anywhere"},
    };
    for (auto& c : cases) {
        auto r = call("good", "POST", "/firewall-rules", rule(c.body));
        EXPECT_EQ(r ? (*r)["text"].get<std::string>() : r.error().text(), c.want) << c.body.dump();
    }
}

TEST_F(FirewallTest, RemovesRules) {
    auto gone = call("good", "DELETE", "/firewall-rules/1");
    ASSERT_TRUE(gone) << gone.error().text();
    // Rule 1 had no server of its own, so deleting it once also takes it off b7's list.
    EXPECT_EQ(ruleTexts("b7"), std::vector<std::string>{"allow in tcp 80 from anywhere [server]"});
    EXPECT_EQ(errorOf(call("good", "DELETE", "/firewall-rules/1")), "NOT_FOUND: firewall rule 1 not found (HTTP 404)");
}

TEST(Panelsim, ListensOnAGivenPort) {
    panelsim::Server first{scenario()};
    ASSERT_TRUE(first.start());
    int port = first.port();
    // The port has to be released before the second server can bind it.
    first.stop();

    panelsim::Server second{scenario()};
    ASSERT_TRUE(second.start(port));
    EXPECT_EQ(second.url(), "http://127.0.0.1:" + std::to_string(port));
    panelsim::Server third{scenario()};
    // The second server is still listening here. Sockets that both set SO_REUSEPORT could share
    // the port, so this also pins down that start() claims it exclusively.
    EXPECT_FALSE(third.start(port));
}

TEST(Panelsim, LoadsScenarioFiles) {
    testing_support::TempDir tmp;
    // Valid JSON, but an array: a scenario has to be an object.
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
        // Reached only if execl fails. _exit leaves without running the test process's exit
        // handlers or flushing its copied buffers a second time.
        _exit(127);
    }
    // The parent has to drop its write end, or the read loop would never see end of file if the
    // child died before printing a line.
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    // After this nobody reads the child's output. A later write there would raise SIGPIPE, which
    // by default kills the child and fails the exit check below.
    close(out[0]);
    ASSERT_EQ(line.rfind("http://127.0.0.1:", 0), 0u) << line;

    mcpserver::API api{line + "/api/v1", "demo-token", nullptr, "test/1"};
    auto me = api.Do(core::Context().withTimeout(std::chrono::seconds(10)), "GET", "/me");
    EXPECT_TRUE(me) << me.error().text();

    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A process killed by SIGTERM makes WIFEXITED false, so this passes only if the program
    // handles the signal and ends with status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
