// The DNS step at the end of step 9, against the panel double and its Cloudflare API. The
// addresses are already routed to the app on the panel, so the step's calls are DNS ones.

#include <gtest/gtest.h>

#include "commands/cloudflare.hpp"
#include "commands/setup.hpp"
#include "core/text.hpp"
#include "setup_fixture.hpp"
#include "tempdir.hpp"

using commands::Value;
using testing_support::ScopedEnv;
using testing_support::SetupHarness;
using testing_support::TempDir;

namespace {

// An accepted token for the double and also the text that TearDown looks for in everything shown
// to the user.
const std::string token = "cf-Zq81-secret-token";

nlohmann::json scenario() {
    // The MX and TXT records share their name with the address under test. They must survive every
    // plan, since the step may touch only A, AAAA and CNAME records.
    auto s = nlohmann::json::parse(R"({
      "tokens": [{"token": "t", "actor": {"name": "Ada"}}],
      "servers": [{"id": 1, "name": "fra-1", "primary_ip": "203.0.113.10", "status": "online"}],
      "domains": [],
      "cloudflare": {
        "tokens": [],
        "zones": [{"id": "z1", "name": "example.com"}],
        "records": [
          {"id": "mx", "zone_id": "z1", "type": "MX", "name": "www.example.com", "content": "mx.example.com", "ttl": 1},
          {"id": "txt", "zone_id": "z1", "type": "TXT", "name": "www.example.com", "content": "v=spf1 -all", "ttl": 1}
        ]
      }
    })");
    // Added here and not in the text above, so that the token is written down in one place.
    s["cloudflare"]["tokens"].push_back(token);
    int id = 50;
    for (const char* name : {"www.example.com", "api.example.com", "www.example.org"})
        s["domains"].push_back({{"id", id++},
                                {"name", name},
                                {"edge_server_id", 1},
                                {"routes", {{{"id", id}, {"status", "applied"}, {"upstreams", {"127.0.0.1:8081"}}}}}});
    return s;
}

// Members are built in the order they are declared: `tmp` must come before `home`, which makes its
// folder inside it.
struct DNSStep : ::testing::Test {
    TempDir tmp;
    // An empty home folder keeps a token file of the person running the tests out of the result.
    ScopedEnv home{"HOME", tmp.mkdir("home")};
    ScopedEnv envToken{"KEELPOST_CLOUDFLARE_TOKEN", token};
    panelsim::Server panel{scenario()};
    // Empty until SetUp, because the double's address is known only once it has started.
    std::optional<ScopedEnv> api;
    std::vector<std::string> seen;  // every output and error text of the test

    void SetUp() override {
        ASSERT_TRUE(panel.start());
        api.emplace("KEELPOST_CLOUDFLARE_API_URL", panel.cloudflareURL());
    }
    // This covers the texts that run() collected, so a test that calls domain() directly has to
    // check its own output.
    void TearDown() override {
        for (auto& t : seen) EXPECT_EQ(t.find(token), std::string::npos) << t;
    }

    // Each harness has its own output and list of questions, while the panel is shared. That is
    // how a test runs the step twice against the same records. An unexpected question shows up in
    // ui.asked.
    std::unique_ptr<SetupHarness> harness(std::string domains, std::vector<testing_support::ScriptedPrompter::Answer> answers = {}) {
        auto h = std::make_unique<SetupHarness>(panel, "t");
        h->ui = testing_support::ScriptedPrompter(std::move(answers));
        h->ps.server = scenario()["servers"][0];
        h->ps.edge = true;
        h->ps.port = 8081;
        h->ps.project = "shop";
        h->ps.env = "production";
        h->ps.opts.domain = std::move(domains);
        return h;
    }
    // The step's output after the routing lines, and its error.
    std::string run(SetupHarness& h) {
        auto r = h.ps.domain();
        std::string out = h.out.text();
        seen.push_back(out);
        std::vector<std::string> lines;
        for (auto& line : core::split(out, "\n"))
            if (line.find(" → shop/production ") == std::string::npos) lines.push_back(line);
        std::string dns = core::join(lines, "\n");
        if (!r) {
            seen.push_back(r.error().text());
            dns += "error: " + r.error().text() + "\n";
        }
        return dns;
    }
    std::vector<std::string> cloudflareWrites() {
        // Reads are left out: the step has to look up zones and records even when it changes
        // nothing.
        std::vector<std::string> out;
        for (auto& r : panel.requests())
            if (r.path.starts_with("/cloudflare/") && r.method != "GET") out.push_back(r.method + " " + r.path);
        return out;
    }
    // The new records go behind those already there, so MX and TXT stay in front in the expected
    // lists. The ids start at r1 on every call, so the records are reset between cases.
    void setRecords(const std::string& name, const nlohmann::json& records) {
        panel.update([&](nlohmann::json& s) {
            auto& list = s["cloudflare"]["records"];
            int n = 0;
            // A copy, because the ids and names are filled in here and the case's own list is
            // const.
            for (auto r : records) {
                r["id"] = "r" + std::to_string(++n);
                r["zone_id"] = "z1";
                r["name"] = name;
                if (!r.contains("proxied")) r["proxied"] = false;
                list.push_back(r);
            }
        });
    }
    // The zone's records of `name` as "TYPE content[ proxied]", in the double's order.
    std::vector<std::string> records(const std::string& name) {
        std::vector<std::string> out;
        // Kept in a local variable so that the references in the loop point into something that
        // outlives it.
        auto state = panel.state();
        for (auto& r : state["cloudflare"]["records"])
            if (r["name"] == name)
                out.push_back(r["type"].get<std::string>() + " " + r["content"].get<std::string>() +
                              (r.value("proxied", false) ? " proxied" : ""));
        return out;
    }
};

const std::string manualTable = "\n"
                                "  Create these DNS records at your DNS provider:\n"
                                "    www.example.com                A    203.0.113.10\n"
                                "    api.example.com                A    203.0.113.10\n";

TEST_F(DNSStep, WithoutATokenTheRecordsAreListed) {
    // A token of nothing but white space counts as none, so the question comes although the
    // variable is set.
    ScopedEnv noToken{"KEELPOST_CLOUDFLARE_TOKEN", "  \n"};
    // The empty answer stands for pressing Enter, which leads to the table for setting the records
    // by hand.
    auto h = harness("www.example.com, api.example.com", {std::string()});
    EXPECT_EQ(run(*h), manualTable);
    ASSERT_EQ(h->ui.asked.size(), 1u);
    EXPECT_EQ(h->ui.asked[0].kind, "secret");
    EXPECT_EQ(h->ui.asked[0].question, "Cloudflare API token to set the DNS records (Enter to do it yourself)");
    for (auto& r : panel.requests()) EXPECT_FALSE(r.path.starts_with("/cloudflare/")) << r.path;

    // A token typed at the question is used as it is, never shown.
    panel.clearRequests();
    // The variable is still blank, so the question comes again. The typed text has a space before
    // the token and a newline after it, yet the double, which knows the bare token, accepts it.
    // The second answer confirms the plan.
    auto typed = harness("api.example.com", {" " + token + "\n", true});
    EXPECT_EQ(run(*typed), "  will create A api.example.com → 203.0.113.10 (DNS only)\n  DNS api.example.com → 203.0.113.10 set\n");
    EXPECT_EQ(records("api.example.com"), std::vector<std::string>{"A 203.0.113.10"});
}

TEST_F(DNSStep, TheTokenComesFromTheEnvironmentThenTheFiles) {
    struct Case {
        const char* name;
        // An absent value leaves the variable unset or the file unwritten. That differs from a
        // blank one, which is there but has to be passed over.
        std::optional<std::string> env, optionFile, homeFile, xdgFile;
        std::string want;
    };
    // Most rows also fill the sources further down, so a wrong order shows up as a different
    // token. With a blank environment, for example, both files hold a token and the option file's
    // must win.
    std::vector<Case> cases = {
        {"environment, trimmed", " env-token\n", "file-token", "home-token", {}, "env-token"},
        {"blank environment", " \t", "file-token", "home-token", {}, "file-token"},
        {"option file, trimmed", {}, "\n file-token \n", "home-token", {}, "file-token"},
        {"blank option file", {}, " \n", "home-token", {}, "home-token"},
        {"home file", {}, {}, " home-token\n", {}, "home-token"},
        {"never the XDG folder", {}, {}, {}, "xdg-token", ""},
        {"nothing", {}, {}, {}, {}, ""},
    };
    for (auto& c : cases) {
        // A new folder for each case, so no token file is left over from the case before.
        TempDir dir;
        ScopedEnv env{"KEELPOST_CLOUDFLARE_TOKEN", c.env};
        ScopedEnv home{"HOME", dir.mkdir("home")};
        ScopedEnv xdg{"XDG_CONFIG_HOME", dir / "xdg"};
        if (c.homeFile) dir.write("home/.config/keelpost/cloudflare-token", *c.homeFile);
        if (c.xdgFile) dir.write("xdg/keelpost/cloudflare-token", *c.xdgFile);
        // No panel and no prompter are needed: the lookup uses the options, the environment and
        // the files.
        commands::projectSetup ps;
        if (c.optionFile) ps.opts.cloudflareTokenFile = dir.write("token.txt", *c.optionFile);
        EXPECT_EQ(commands::cloudflareToken(ps), c.want) << c.name;
    }
    // A token file that cannot be read is passed over.
    TempDir dir;
    ScopedEnv env{"KEELPOST_CLOUDFLARE_TOKEN", std::nullopt};
    ScopedEnv home{"HOME", dir.mkdir("home")};
    dir.write("home/.config/keelpost/cloudflare-token", "home-token");
    commands::projectSetup ps;
    // The path does not exist. The lookup reports no error and goes on to the file in the home
    // folder.
    ps.opts.cloudflareTokenFile = dir / "missing";
    EXPECT_EQ(commands::cloudflareToken(ps), "home-token");
}

// One address's records before the step, the answer to the question, and what is left.
TEST_F(DNSStep, RecordsArePlannedAskedAndApplied) {
    struct Case {
        const char* name;
        nlohmann::json before;
        std::optional<bool> answer;  // none: the question must not come
        // The default offered with the question: yes while the plan only creates records, no as
        // soon as it removes one.
        bool def = true;
        std::string out;
        std::vector<std::string> after;
        // Each removal and each creation is one call. A stale AAAA, an old A and the new A make 2
        // + 1 = 3.
        size_t writes;
    };
    // The server's primary_ip in scenario(). A proxied record with this very address still counts
    // as wrong, so it is removed and created again, which takes two calls.
    const std::string ip = "203.0.113.10";
    // clang-format off
    std::vector<Case> cases = {
        {"nothing yet", nlohmann::json::array(), true, true,
         "  will create A www.example.com → 203.0.113.10 (DNS only)\n  DNS www.example.com → 203.0.113.10 set\n",
         {"MX mx.example.com", "TXT v=spf1 -all", "A 203.0.113.10"}, 1},
        {"declined", nlohmann::json::array(), false, true, "  will create A www.example.com → 203.0.113.10 (DNS only)\n",
         {"MX mx.example.com", "TXT v=spf1 -all"}, 0},
        {"already right", {{{"type", "A"}, {"content", ip}}}, std::nullopt, true,
         "  DNS www.example.com already points to 203.0.113.10\n", {"MX mx.example.com", "TXT v=spf1 -all", "A 203.0.113.10"}, 0},
        {"proxied", {{{"type", "A"}, {"content", ip}, {"proxied", true}}}, true, false,
         "  will remove A www.example.com → 203.0.113.10\n  will create A www.example.com → 203.0.113.10 (DNS only)\n"
         "  DNS www.example.com → 203.0.113.10 set\n",
         {"MX mx.example.com", "TXT v=spf1 -all", "A 203.0.113.10"}, 2},
        {"stale v6 and an old address", {{{"type", "AAAA"}, {"content", "2001:db8::7"}}, {{"type", "A"}, {"content", "198.51.100.4"}}},
         true, false,
         "  will remove AAAA www.example.com → 2001:db8::7\n  will remove A www.example.com → 198.51.100.4\n"
         "  will create A www.example.com → 203.0.113.10 (DNS only)\n  DNS www.example.com → 203.0.113.10 set\n",
         {"MX mx.example.com", "TXT v=spf1 -all", "A 203.0.113.10"}, 3},
        // The right record stays; only the stale one goes.
        {"right one and a stale v6", {{{"type", "A"}, {"content", ip}}, {{"type", "AAAA"}, {"content", "2001:db8::7"}}}, true, false,
         "  will remove AAAA www.example.com → 2001:db8::7\n  DNS www.example.com → 203.0.113.10 set\n",
         {"MX mx.example.com", "TXT v=spf1 -all", "A 203.0.113.10"}, 1},
        {"an alias", {{{"type", "CNAME"}, {"content", "shop.example.net"}}}, true, false,
         "  will remove CNAME www.example.com → shop.example.net\n  will create A www.example.com → 203.0.113.10 (DNS only)\n"
         "  DNS www.example.com → 203.0.113.10 set\n",
         {"MX mx.example.com", "TXT v=spf1 -all", "A 203.0.113.10"}, 2},
    };
    // clang-format on
    for (auto& c : cases) {
        // The panel is shared by all cases, so the records left by the last one are replaced
        // before the next begins.
        panel.update([](nlohmann::json& s) { s["cloudflare"] = scenario()["cloudflare"]; });
        setRecords("www.example.com", c.before);
        // Cleared after the setup, so the count of writes below belongs to this run alone.
        panel.clearRequests();
        auto h = harness("www.example.com", c.answer ? std::vector<testing_support::ScriptedPrompter::Answer>{*c.answer}
                                                     : std::vector<testing_support::ScriptedPrompter::Answer>{});
        EXPECT_EQ(run(*h), c.out) << c.name;
        if (c.answer) {
            ASSERT_EQ(h->ui.asked.size(), 1u) << c.name;
            EXPECT_EQ(h->ui.asked[0].question, "Apply these DNS changes?");
            EXPECT_EQ(h->ui.asked[0].def, c.def ? "true" : "false") << c.name;
        } else {
            EXPECT_TRUE(h->ui.asked.empty()) << c.name;
        }
        // MX and TXT come first because they are part of the scenario; a record the step creates
        // is added at the end.
        EXPECT_EQ(records("www.example.com"), c.after) << c.name;
        EXPECT_EQ(cloudflareWrites().size(), c.writes) << c.name;

        // Whatever the first run set, a second one finds it so and changes nothing.
        if (c.answer == true) {
            panel.clearRequests();
            // No answers are scripted, because a plan without changes has nothing to confirm.
            auto again = harness("www.example.com");
            EXPECT_EQ(run(*again), "  DNS www.example.com already points to 203.0.113.10\n") << c.name;
            EXPECT_TRUE(cloudflareWrites().empty()) << c.name;
        }
    }
    // This looks at what the last case left, so that case has to be one in which the step itself
    // created the A record. Records from setRecords carry neither a ttl nor a comment.
    auto state = panel.state();
    for (auto& r : state["cloudflare"]["records"])
        if (r["type"] == "A") {
            EXPECT_EQ(r["ttl"], 300);
            EXPECT_EQ(r["comment"], "keelpost");
        }
}

TEST_F(DNSStep, CloudflareFailuresEndTheStep) {
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> change;
        std::string domains, serverIP, want;
    };
    // clang-format off
    std::vector<Case> cases = {
        // The first address is set before the second fails, and stays set.
        {"no zone", [](nlohmann::json&) {}, "www.example.com, www.example.org", "203.0.113.10",
         "  will create A www.example.com → 203.0.113.10 (DNS only)\n"
         "  DNS www.example.com → 203.0.113.10 set\n"
         "error: cloudflare: no zone for www.example.org in this Cloudflare account (add the domain to Cloudflare first)\n"},
        {"refused token", [](nlohmann::json& s) { s["cloudflare"]["tokens"] = {"another"}; }, "www.example.com",
         "203.0.113.10", "error: cloudflare: Authentication error (HTTP 403)\n"},
        {"refused record", [](nlohmann::json&) {}, "www.example.com", "203.0.113.999",
         "  will create A www.example.com → 203.0.113.999 (DNS only)\n"
         "error: cloudflare: Content for A record must be a valid IPv4 address. (HTTP 400)\n"},
    };
    // clang-format on
    for (auto& c : cases) {
        // Reset and change happen in one update, so a token list replaced by one case does not
        // reach the next.
        panel.update([&](nlohmann::json& s) {
            s["cloudflare"] = scenario()["cloudflare"];
            c.change(s);
        });
        // One answer is enough even with two addresses: the first is planned, confirmed and
        // applied before the second fails for want of a zone.
        auto h = harness(c.domains, {true});
        h->ps.server["primary_ip"] = c.serverIP;
        EXPECT_EQ(run(*h), c.want) << c.name;
    }
    EXPECT_EQ(records("www.example.com").size(), 2u);  // MX and TXT: the last case set nothing
    // The failure keeps its cause.
    panel.update([](nlohmann::json& s) { s["cloudflare"]["tokens"] = {"another"}; });
    auto h = harness("www.example.com");
    // Called directly, because run() turns the error into text and its cause would be lost.
    auto r = h->ps.domain();
    ASSERT_FALSE(r);
    ASSERT_NE(r.error().cause(), nullptr);
    // The cause has the API's own words, without the "cloudflare: " that the step puts in front.
    EXPECT_EQ(r.error().cause()->text(), "Authentication error (HTTP 403)");
}

TEST_F(DNSStep, AServerWithoutAnAddressLeavesDNSAlone) {
    auto h = harness("www.example.com");
    // Without an address there is nothing to point a record at. The step still succeeds, prints a
    // note and leaves Cloudflare alone, although a token is set.
    h->ps.server.erase("primary_ip");
    EXPECT_EQ(run(*h), "  note: fra-1 has no public IP address in the panel; point the DNS records at it yourself\n");
    EXPECT_TRUE(h->ui.asked.empty());
    for (auto& r : panel.requests()) EXPECT_FALSE(r.path.starts_with("/cloudflare/")) << r.path;
}

}  // namespace
