// Step 9 against the panel double: addresses, domains and routes. DNS stays manual here (no
// token anywhere), so each run ends with the table of records to create.

#include <gtest/gtest.h>

#include "commands/setup.hpp"
#include "setup_fixture.hpp"
#include "tempdir.hpp"

using commands::Value;
using testing_support::ScopedEnv;
using testing_support::SetupHarness;
using testing_support::TempDir;

namespace {

TEST(SplitHosts, CutsAndCleansTheAddressText) {
    struct Case {
        const char* text;
        std::vector<std::string> want;
    };
    std::vector<Case> cases = {
        {"EXAMPLE.COM,https://www.example.com/ ;example.com", {"example.com", "www.example.com"}},
        {"HTTP://Shop.Example.com", {"shop.example.com"}},
        {"https://http://a.example.com", {"a.example.com"}},
        {"a.example.com//", {"a.example.com/"}},  // one slash only; the name check refuses the rest
        {"a.com\tb.com", {"a.com\tb.com"}},       // a tab is no separator
        {" ,; ,", {}},
        {"https://", {}},
        {"", {}},
    };
    for (auto& c : cases) EXPECT_EQ(commands::splitHosts(c.text), c.want) << c.text;
}

nlohmann::json scenario() {
    // The ports link the two halves: production publishes 8081, staging 9000 and 9100, preview
    // 9200 on the other server. The domains' upstreams refer to these. The highest domain id is
    // 43, so the first one a test creates becomes 44.
    return nlohmann::json::parse(R"({
      "tokens": [{"token": "t", "actor": {"name": "Ada"}}],
      "servers": [
        {"id": 1, "name": "fra-1", "primary_ip": "203.0.113.10", "status": "online"},
        {"id": 2, "name": "fra-2", "primary_ip": "203.0.113.11", "status": "online"}
      ],
      "projects": [
        {"id": 31, "name": "shop", "repository_url": "https://git.example.com/ada/shop.git",
         "environments": [
           {"name": "production", "server_id": 1, "config": {"compose": "ports:\n  - 127.0.0.1:8081:3000\n"}},
           {"name": "staging", "server_id": 1, "config": {"compose": "ports:\n  - \"127.0.0.1:9000:3000\"\n  - 127.0.0.1:9100:9100\n"}},
           {"name": "preview", "server_id": 2, "config": {"compose": "ports: [\"127.0.0.1:9200:3000\"]"}}
         ]}
      ],
      "domains": [
        {"id": 40, "name": "shop.example.com", "edge_server_id": 1,
         "routes": [{"id": 1, "status": "applied", "upstream_type": "workload", "upstreams": ["127.0.0.1:8081"]}]},
        {"id": 41, "name": "staging.example.com", "edge_server_id": 1,
         "routes": [{"id": 2, "status": "failed", "upstream_type": "workload", "upstreams": ["127.0.0.1:8081"]},
                    {"id": 3, "status": "applied", "upstream_type": "workload", "upstreams": ["127.0.0.1:9000"]}]},
        {"id": 42, "name": "old.example.com", "edge_server_id": 1,
         "routes": [{"id": 4, "status": "failed", "upstream_type": "workload", "upstreams": ["127.0.0.1:9000"]},
                    {"id": 5, "status": "replaced", "upstream_type": "workload", "upstreams": ["127.0.0.1:9200"]}]},
        {"id": 43, "name": "preview.example.com", "edge_server_id": 1,
         "routes": [{"id": 6, "status": "pending", "upstream_type": "workload", "upstreams": ["127.0.0.1:9200"]}]}
      ]
    })");
}

// GoogleTest builds a new fixture for every test, so each starts with an unchanged panel and the
// ids of new domains can be foretold.
struct DomainStep : ::testing::Test {
    TempDir tmp;
    // No token from the environment or the home folder: DNS ends with the manual table.
    ScopedEnv home{"HOME", tmp.mkdir("home")};
    // Unset, so a token in the environment of the person running the tests cannot bring real DNS
    // changes into play.
    ScopedEnv noToken{"KEELPOST_CLOUDFLARE_TOKEN", std::nullopt};
    panelsim::Server panel{scenario()};

    void SetUp() override { ASSERT_TRUE(panel.start()); }

    // An empty option makes the step ask for the addresses. Port 8081 makes shop.example.com,
    // which the scenario already routes there, count as this app's own address.
    std::unique_ptr<SetupHarness> harness(std::string domainOption, std::vector<testing_support::ScriptedPrompter::Answer> answers = {}) {
        auto h = std::make_unique<SetupHarness>(panel, "t");
        h->ui = testing_support::ScriptedPrompter(std::move(answers));
        h->ps.server = scenario()["servers"][0];
        h->ps.edge = true;
        h->ps.port = 8081;
        h->ps.project = "shop";
        h->ps.env = "production";
        h->ps.opts.domain = std::move(domainOption);
        return h;
    }

    // The calls that change something, as "METHOD path body".
    std::vector<std::string> writes() {
        // Bodies are compared as text. The JSON library sorts object keys, so edge_server_id comes
        // before name whatever order the step set them in.
        std::vector<std::string> out;
        for (auto& r : panel.requests())
            if (r.method != "GET") out.push_back(r.method + " " + r.path + " " + r.body);
        return out;
    }
    // The kind is put in front so that one comparison also tells a secret question from a
    // confirmation.
    std::vector<std::string> questions(const SetupHarness& h) {
        std::vector<std::string> out;
        for (auto& a : h.ui.asked) out.push_back(a.kind + ": " + a.question);
        return out;
    }
    // Gives a copy of the domain as it is now, or null when the panel has none of that name. Fetch
    // it again after a further step.
    Value domainNamed(const std::string& name) {
        auto state = panel.state();
        for (auto& d : state["domains"])
            if (d["name"] == name) return d;
        return nullptr;
    }
};

// In the form that questions() builds, with the kind in front.
const std::string tokenQuestion = "secret: Cloudflare API token to set the DNS records (Enter to do it yourself)";

TEST_F(DomainStep, GivenAddressesAreCreatedAndRoutedThenFoundAgain) {
    // Three entries that come down to two: the first is put in lower case, the second loses its
    // scheme, and the third repeats the first.
    auto h = harness("WWW.EXAMPLE.ORG, https://api.example.org/;www.example.org");
    auto r = h->ps.domain();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(h->out.text(), "  www.example.org → shop/production (127.0.0.1:8081)\n"
                             "  api.example.org → shop/production (127.0.0.1:8081)\n"
                             "\n  Create these DNS records at your DNS provider:\n"
                             "    www.example.org                A    203.0.113.10\n"
                             "    api.example.org                A    203.0.113.10\n");
    // No answer is scripted for this question, which counts as no token and leads to the table.
    EXPECT_EQ(questions(*h), std::vector<std::string>{tokenQuestion});
    // The step leaves the cleaned names here in the order given. The deploy step later builds its
    // closing address from the first.
    EXPECT_EQ(h->ps.domains, (std::vector<std::string>{"www.example.org", "api.example.org"}));
    // An address takes two calls, and the id from the first goes into the path of the second. Each
    // address is routed before the next is created, so a failure leaves the earlier ones complete.
    EXPECT_EQ(writes(), (std::vector<std::string>{
                            R"(POST /api/v1/domains {"edge_server_id":1,"name":"www.example.org"})",
                            R"(POST /api/v1/domains/44/routes {"upstream_type":"workload","upstreams":["127.0.0.1:8081"]})",
                            R"(POST /api/v1/domains {"edge_server_id":1,"name":"api.example.org"})",
                            R"(POST /api/v1/domains/45/routes {"upstream_type":"workload","upstreams":["127.0.0.1:8081"]})",
                        }));

    // A second run finds both routed to this app and sends nothing.
    panel.clearRequests();
    auto again = harness("www.example.org,api.example.org");
    ASSERT_TRUE(again->ps.domain());
    // The same text as before although nothing is sent: the lines tell where an address leads, not
    // whether this run changed it.
    EXPECT_EQ(again->out.text(), h->out.text());
    EXPECT_TRUE(writes().empty());
}

TEST_F(DomainStep, AskedAddressesGetAProposal) {
    struct Case {
        std::string first, second;  // answers; an empty second takes the proposal
        std::string proposal;
        std::vector<std::string> domains;
    };
    std::vector<Case> cases = {
        {"Example.net", "", "example.net, www.example.net", {"example.net", "www.example.net"}},
        {"shop.example.com", "", "shop.example.com", {"shop.example.com"}},
        {"a.example.net b.example.net", "", "a.example.net, b.example.net", {"a.example.net", "b.example.net"}},
        {"example.net", "api.example.net, example.net", "example.net, www.example.net", {"api.example.net", "example.net"}},
    };
    for (auto& c : cases) {
        auto h = harness("", {c.first, c.second});
        auto r = h->ps.domain();
        ASSERT_TRUE(r) << c.first << ": " << r.error().text();
        // At least two, because the token question follows and is not part of this test.
        ASSERT_GE(h->ui.asked.size(), 2u) << c.first;
        EXPECT_EQ(h->ui.asked[0].question, "Domain for the app (e.g. app.example.com; Enter to skip)");
        EXPECT_EQ(h->ui.asked[0].def, "");
        // The example in the second question is built from the cleaned first name: "a.example.net
        // b.example.net" gives api.a.example.net.
        auto first = commands::splitHosts(c.first);
        EXPECT_EQ(h->ui.asked[1].question, "All addresses of this app, comma separated (sub domains too, e.g. api." + first[0] + ")");
        EXPECT_EQ(h->ui.asked[1].def, c.proposal) << c.first;
        EXPECT_EQ(h->ps.domains, c.domains) << c.first;
    }
}

TEST_F(DomainStep, NoAddressSkipsTheStepAndDNS) {
    struct Case {
        std::string option;
        std::vector<testing_support::ScriptedPrompter::Answer> answers;
    };
    // A lone dash is the way to skip the step from the command line without being asked. The other
    // rows reach the same end because no name is left after splitting.
    std::vector<Case> cases = {
        {"-", {}},
        {"", {std::string()}},
        {" ,;", {}},                                             // only separators given
        {"", {std::string(";;")}},                               // only separators typed
        {"", {std::string("example.net"), std::string(" , ")}},  // the whole list typed away
    };
    for (auto& c : cases) {
        auto h = harness(c.option, c.answers);
        ASSERT_TRUE(h->ps.domain()) << c.option;
        EXPECT_EQ(h->out.text(), "  skipped; add one later in the panel (Domains)\n") << c.option;
        // With no address there are no records to set, so the token question would make no sense.
        for (auto& a : h->ui.asked) EXPECT_NE(a.kind, "secret") << c.option;
        EXPECT_TRUE(h->ps.domains.empty());
    }
    // Checked once after the loop: the request list is never cleared, so it covers all the cases.
    EXPECT_TRUE(panel.requests().empty());
}

TEST_F(DomainStep, AnAddressThatIsNoDomainNameStopsBeforeAnyCall) {
    struct Case {
        const char* option;
        const char* message;
    };
    // The first row has a good name in front of the bad one. The whole list is checked before the
    // first call, so the good one is not created either. A final label of one letter and a name
    // without a dot are refused too. Quotes and tabs appear escaped in the message, which keeps it
    // on one line.
    std::vector<Case> cases = {
        {"good.example.com, bad_name.example.com", R"("bad_name.example.com" is not a domain name)"},
        {"example.c", R"("example.c" is not a domain name)"},
        {"localhost", R"("localhost" is not a domain name)"},
        {"-shop.example.com", R"("-shop.example.com" is not a domain name)"},
        {"a.example.com//", R"("a.example.com/" is not a domain name)"},
        {"say\"hi\".example.com", R"("say\"hi\".example.com" is not a domain name)"},
        {"tab\tin.example.com", R"("tab\tin.example.com" is not a domain name)"},
    };
    for (auto& c : cases) {
        auto h = harness(c.option);
        auto r = h->ps.domain();
        ASSERT_FALSE(r) << c.option;
        EXPECT_EQ(r.error().text(), c.message);
        // Exit code 2 marks wrong input, whereas the failures of a build or a deployment end with
        // 1.
        EXPECT_EQ(commands::exitCode(r.error()), 2);
        EXPECT_EQ(h->out.text(), "");
    }
    EXPECT_TRUE(panel.requests().empty());
}

TEST_F(DomainStep, AServerWithoutTheProxyRoleGetsNoDomains) {
    auto h = harness("app.example.net");
    // The server's own role decides before the names are looked at. The step succeeds with a note
    // and leaves ps.domains empty, so a later step does not announce an address that leads
    // nowhere.
    h->ps.edge = false;
    ASSERT_TRUE(h->ps.domain());
    EXPECT_EQ(h->out.text(), "  fra-1 has no proxy role, so it cannot serve domains itself; add the route on your edge server in the "
                             "panel (Domains).\n");
    EXPECT_TRUE(h->ps.domains.empty());
    EXPECT_TRUE(h->ui.asked.empty());
    EXPECT_TRUE(panel.requests().empty());
}

// An address another app holds is taken over only when the user says so.
TEST_F(DomainStep, AnAddressHeldElsewhereIsMovedOnlyWhenConfirmed) {
    auto no = harness("staging.example.com", {false});
    ASSERT_TRUE(no->ps.domain());
    ASSERT_FALSE(no->ui.asked.empty());
    EXPECT_EQ(no->ui.asked[0].question, "staging.example.com now serves shop/staging (127.0.0.1:9000). Move it to shop/production?");
    // The default is no, so pressing Enter never takes an address away from another app.
    EXPECT_EQ(no->ui.asked[0].def, "false");
    // Its DNS records stay with it, so the token question does not come either.
    EXPECT_EQ(no->out.text(), "  staging.example.com: left as it is\n");
    EXPECT_EQ(no->ui.asked.size(), 1u);
    EXPECT_TRUE(no->ps.domains.empty());
    EXPECT_TRUE(writes().empty());

    // The same panel serves again, since the declined run has changed nothing.
    auto yes = harness("staging.example.com", {true});
    ASSERT_TRUE(yes->ps.domain());
    // The domain exists, so the route is the only call. `replace` is sent only after the user's
    // consent; without it the panel would refuse.
    EXPECT_EQ(writes(),
              std::vector<std::string>{
                  R"(POST /api/v1/domains/41/routes {"replace":true,"upstream_type":"workload","upstreams":["127.0.0.1:8081"]})"});
    EXPECT_EQ(yes->out.text(), "  staging.example.com → shop/production (127.0.0.1:8081)\n"
                               "\n  Create these DNS records at your DNS provider:\n"
                               "    staging.example.com            A    203.0.113.10\n");
    std::vector<std::string> states;
    Value staging = domainNamed("staging.example.com");
    for (auto& route : staging["routes"]) states.push_back(route["status"]);
    // The old failed route is left as it was, the applied one is marked replaced, and the new one
    // is added behind them as pending.
    EXPECT_EQ(states, (std::vector<std::string>{"failed", "replaced", "pending"}));
}

// The question names the environment of this project that publishes the port on this server,
// else only the address.
TEST_F(DomainStep, TheTakeOverQuestionNamesWhatHoldsTheAddress) {
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> change;
        const char* holder;
    };
    // clang-format off
    std::vector<Case> cases = {
        {"same server", [](nlohmann::json&) {}, "shop/staging (127.0.0.1:9000)"},
        {"another server", [](nlohmann::json& s) { s["projects"][0]["environments"][1]["server_id"] = 2; }, "127.0.0.1:9000"},
        {"second port of the environment",
         [](nlohmann::json& s) { s["domains"][1]["routes"][1]["upstreams"] = {"127.0.0.1:9100"}; }, "127.0.0.1:9100"},
        {"no such project", [](nlohmann::json& s) { s["projects"] = nlohmann::json::array(); }, "127.0.0.1:9000"},
    };
    // clang-format on
    for (auto& c : cases) {
        // Starting from the whole scenario keeps the change of one case out of the next.
        panel.update([&](nlohmann::json& s) {
            s = scenario();
            c.change(s);
        });
        auto h = harness("staging.example.com", {false});
        ASSERT_TRUE(h->ps.domain()) << c.name;
        ASSERT_FALSE(h->ui.asked.empty());
        EXPECT_EQ(h->ui.asked[0].question, std::string("staging.example.com now serves ") + c.holder + ". Move it to shop/production?")
            << c.name;
    }
}

// Why the take-over must say so: the panel refuses a second destination for an address.
TEST_F(DomainStep, ThePanelRefusesToSplitAnAddressSilently) {
    // Speaks to the panel without the step, to pin down the refusal that the step's question
    // relies on.
    auto api = testing_support::apiFor(panel, "t");
    // The limit turns a call that hangs into a failure.
    auto ctx = core::Context().withTimeout(std::chrono::seconds(10));
    // No `replace` here. The first call below meets another destination and is refused; the second
    // finds the same one already in force.
    Value route = {{"upstream_type", "workload"}, {"upstreams", {"127.0.0.1:8081"}}};
    auto r = api->Do(ctx, "POST", "/domains/41/routes", {}, route);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "ROUTE_CONFLICT: staging.example.com already routes to [\"127.0.0.1:9000\"]; send replace to take it over "
                                "(HTTP 409)");
    // The same destination again is no conflict and adds nothing.
    EXPECT_TRUE(api->Do(ctx, "POST", "/domains/40/routes", {}, route));
    EXPECT_EQ(domainNamed("shop.example.com")["routes"].size(), 1u);
}

TEST_F(DomainStep, RoutesNoLongerInForceAreIgnored) {
    auto h = harness("old.example.com");
    ASSERT_TRUE(h->ps.domain());
    // The domain's routes are failed and replaced, so nobody holds the address. It is taken
    // without a question about moving, and the request below goes out without `replace`.
    EXPECT_EQ(questions(*h), std::vector<std::string>{tokenQuestion});
    EXPECT_EQ(writes(),
              std::vector<std::string>{R"(POST /api/v1/domains/42/routes {"upstream_type":"workload","upstreams":["127.0.0.1:8081"]})"});
}

TEST_F(DomainStep, PanelFailuresEndTheStepUnchanged) {
    // shop.example.com is ours already; the next address cannot be created on a server the
    // panel does not know.
    auto h = harness("shop.example.com, new.example.com");
    // Server 99 is not in the scenario. The first address needs no call that names the server, so
    // the failure comes only when the second is created.
    h->ps.server = {{"id", 99}, {"name", "gone"}, {"primary_ip", "203.0.113.99"}};
    auto r = h->ps.domain();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "VALIDATION_ERROR: server 99 not found (HTTP 422)");
    // The line of the first address stays, and the table of DNS records does not follow, because
    // the error ends the step before it.
    EXPECT_EQ(h->out.text(), "  shop.example.com → shop/production (127.0.0.1:8081)\n");

    // From here on the panel refuses the token for every call.
    panel.update([](nlohmann::json& s) { s["tokens"][0]["revoked"] = true; });
    // This address needs no change at all, so the error shows that a failure while reading the
    // panel's domains ends the step too.
    auto listing = harness("shop.example.com");
    r = listing->ps.domain();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "UNAUTHORIZED: this API token was revoked (HTTP 401)");
}

}  // namespace
