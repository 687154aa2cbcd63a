// The Cloudflare client against the panel double's Cloudflare API, and against a loopback
// server of its own for the answers a real API or a broken network can give.

#include "commands/cloudflare.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "core/context.hpp"
#include "panelsim/server.hpp"

using commands::cloudflare;
using mcpserver::Value;

namespace {

const std::string token = "cf-7Hq2-secret-token";

nlohmann::json scenario() {
    return nlohmann::json::parse(R"({
      "cloudflare": {
        "tokens": ["cf-7Hq2-secret-token"],
        "zones": [{"id": "z-couk", "name": "example.co.uk"}, {"id": "z-com", "name": "example.com"}],
        "records": []
      }
    })");
}

std::string errorOf(const auto& r) { return r ? "(no error)" : r.error().text(); }

struct CloudflareDouble : ::testing::Test {
    panelsim::Server sim{scenario()};
    void SetUp() override { ASSERT_TRUE(sim.start()); }

    cloudflare client(const std::string& tok = token) {
        return cloudflare(tok, std::make_shared<const mcpserver::HTTPClient>(), sim.cloudflareURL());
    }
    std::vector<std::string> queries() {
        std::vector<std::string> out;
        for (auto& r : sim.requests()) out.push_back(r.method + " " + r.path + "?" + r.query);
        return out;
    }
};

TEST_F(CloudflareDouble, ZoneSearchGoesFromTheLongestName) {
    auto zone = client().zoneOf("a.b.shop.example.co.uk");
    ASSERT_TRUE(zone) << zone.error().text();
    EXPECT_EQ(*zone, "z-couk");
    const std::string zones = "GET /cloudflare/client/v4/zones?name=";
    EXPECT_EQ(queries(), (std::vector<std::string>{zones + "a.b.shop.example.co.uk", zones + "b.shop.example.co.uk",
                                                   zones + "shop.example.co.uk", zones + "example.co.uk"}));

    // One trailing dot is the root, not part of the name.
    sim.clearRequests();
    EXPECT_EQ(client().zoneOf("www.example.com.").value_or("?"), "z-com");
    EXPECT_EQ(queries(), (std::vector<std::string>{zones + "www.example.com", zones + "example.com"}));

    // A name that does not split into two labels has no zone to look for.
    sim.clearRequests();
    EXPECT_EQ(errorOf(client().zoneOf("localhost")),
              "no zone for localhost in this Cloudflare account (add the domain to Cloudflare first)");
    EXPECT_TRUE(queries().empty());
    EXPECT_EQ(errorOf(client().zoneOf("www.example.org")),
              "no zone for www.example.org in this Cloudflare account (add the domain to Cloudflare first)");
}

TEST_F(CloudflareDouble, QueryValuesAreEscaped) {
    EXPECT_FALSE(client().zoneOf("x&per_page=1 y.example.net"));
    auto reqs = sim.requests();
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs[0].query, "name=x%26per_page%3D1+y.example.net");
}

TEST_F(CloudflareDouble, EveryRequestCarriesTheTokenAndJSONType) {
    auto c = client();
    auto p = c.plan("www.example.com", "203.0.113.10");
    ASSERT_TRUE(p) << p.error().text();
    ASSERT_TRUE(c.apply(*p, "www.example.com", "203.0.113.10"));
    auto reqs = sim.requests();
    ASSERT_EQ(reqs.size(), 4u);  // two zone candidates, the records, the new record
    for (auto& r : reqs) {
        EXPECT_EQ(r.header("Authorization"), "Bearer " + token) << r.method << " " << r.path;
        EXPECT_EQ(r.header("Content-Type"), "application/json") << r.method << " " << r.path;
    }
    EXPECT_EQ(reqs[2].path, "/cloudflare/client/v4/zones/z-com/dns_records");
    EXPECT_EQ(reqs[2].query, "per_page=100&name=www.example.com");
    EXPECT_EQ(Value::parse(reqs[3].body), Value::parse(R"({"type": "A", "name": "www.example.com",
        "content": "203.0.113.10", "ttl": 300, "proxied": false, "comment": "keelpost"})"));
}

TEST_F(CloudflareDouble, AWrongTokenIsRefused) {
    EXPECT_EQ(errorOf(client("not-the-token").zoneOf("example.com")), "Authentication error (HTTP 403)");
    EXPECT_EQ(errorOf(client("").zoneOf("example.com")), "Authentication error (HTTP 403)");
}

// A record list for one name: what the plan keeps, removes and creates.
TEST_F(CloudflareDouble, PlanSortsTheRecordsOfTheName) {
    struct Case {
        const char* name;
        const char* records;  // JSON list in zone z-com for www.example.com
        bool ok, create;
        std::vector<std::string> removed;  // types
    };
    const std::string ip = "203.0.113.10";
    // clang-format off
    std::vector<Case> cases = {
        {"nothing yet", "[]", false, true, {}},
        {"exactly right", R"([{"type": "A", "content": "203.0.113.10", "proxied": false}])", true, false, {}},
        {"proxied", R"([{"type": "A", "content": "203.0.113.10", "proxied": true}])", false, true, {"A"}},
        {"other address and a v6 one",
         R"([{"type": "A", "content": "198.51.100.1"}, {"type": "AAAA", "content": "2001:db8::1"}])", false, true,
         {"A", "AAAA"}},
        {"right one and a stale v6", R"([{"type": "A", "content": "203.0.113.10"}, {"type": "AAAA", "content": "2001:db8::1"}])",
         false, false, {"AAAA"}},
        {"an alias", R"([{"type": "CNAME", "content": "shop.example.net"}])", false, true, {"CNAME"}},
        {"mail and text stay", R"([{"type": "A", "content": "203.0.113.10"}, {"type": "TXT", "content": "v=spf1 -all"},
                                   {"type": "MX", "content": "mx.example.com"}])",
         true, false, {}},
    };
    // clang-format on
    for (auto& c : cases) {
        sim.update([&](nlohmann::json& s) {
            auto list = nlohmann::json::parse(c.records);
            int n = 0;
            for (auto& r : list) {
                r["id"] = "r" + std::to_string(++n);
                r["zone_id"] = "z-com";
                r["name"] = "www.example.com";
            }
            // Same content under another name: never part of this name's plan.
            list.push_back({{"id", "other"}, {"zone_id", "z-com"}, {"name", "example.com"}, {"type", "A"}, {"content", "1.2.3.4"}});
            s["cloudflare"]["records"] = list;
        });
        auto p = client().plan("www.example.com", ip);
        ASSERT_TRUE(p) << c.name << ": " << p.error().text();
        EXPECT_EQ(p->zone, "z-com") << c.name;
        EXPECT_EQ(p->ok, c.ok) << c.name;
        EXPECT_EQ(p->create, c.create) << c.name;
        std::vector<std::string> removed;
        for (auto& r : p->remove) removed.push_back(r.Type);
        EXPECT_EQ(removed, c.removed) << c.name;
    }
}

TEST_F(CloudflareDouble, ApplyStopsAtTheFirstFailedDelete) {
    commands::cfPlan p{
        "z-com", false, {{"gone", "A", "www.example.com", "1.2.3.4", false}, {"r2", "AAAA", "www.example.com", "::1", false}}, true};
    EXPECT_EQ(errorOf(client().apply(p, "www.example.com", "203.0.113.10")), "Record does not exist. (HTTP 404)");
    auto reqs = sim.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "DELETE");
    EXPECT_EQ(reqs[0].path, "/cloudflare/client/v4/zones/z-com/dns_records/gone");
}

// A loopback server that answers every request with what the test sets.
struct FaultyAPI : ::testing::Test {
    httplib::Server srv;
    std::thread thread;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::function<void(const httplib::Request&, httplib::Response&)> answer;

    void SetUp() override {
        auto h = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); };
        srv.Get(".*", h);
        srv.Post(".*", h);
        srv.Delete(".*", h);
        port = srv.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        thread = std::thread([this] { srv.listen_after_bind(); });
        while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void TearDown() override {
        stopping = true;
        srv.stop();
        if (thread.joinable()) thread.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port) + "/client/v4"; }
    cloudflare client(std::chrono::milliseconds limit = cloudflare::callLimit) {
        return cloudflare(token, std::make_shared<const mcpserver::HTTPClient>(), base(), core::Context(), limit);
    }
    void json(int status, const std::string& body) {
        answer = [status, body](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content(body, "application/json");
        };
    }
};

TEST_F(FaultyAPI, AnswersThatAreNoSuccess) {
    struct Case {
        const char* name;
        int status;
        std::string body, contentType, want;
    };
    const std::string ok = R"({"success": true, "errors": [], "result": [{"id": "z"}]})";
    std::vector<Case> cases = {
        {"an HTML page", 502, "<html><body>Bad gateway</body></html>", "text/html", "HTTP 502"},
        {"two messages", 400,
         R"({"success": false, "errors": [{"code": 1, "message": "first"}, {"code": 2, "message": "second"}], "result": null})",
         "application/json", "first; second (HTTP 400)"},
        // Only success decides: an error envelope with a good status is still an error.
        {"refused with 200", 200, R"({"success": false, "errors": [{"message": "no"}]})", "application/json", "no (HTTP 200)"},
        {"refused without messages", 500, R"({"success": false, "errors": []})", "application/json", "HTTP 500"},
        {"not an envelope", 200, R"([1, 2])", "application/json", "HTTP 200"},
        // A cap on the answer: its first MiB is no JSON text on its own.
        {"over the cap", 200, R"({"success": true, "result": [{"id": "z", "pad": ")" + std::string(1 << 20, 'x') + R"("}]})",
         "application/json", "HTTP 200"},
        {"under the cap", 200, R"({"success": true, "result": [{"id": "z", "pad": ")" + std::string((1 << 20) - 100, 'x') + R"("}]})",
         "application/json", ""},
        {"success", 200, ok, "application/json", ""},
    };
    for (auto& c : cases) {
        answer = [&](const httplib::Request&, httplib::Response& res) {
            res.status = c.status;
            res.set_content(c.body, c.contentType);
        };
        auto zone = client().zoneOf("example.com");
        if (c.want.empty()) {
            EXPECT_EQ(zone.value_or("?"), "z") << c.name;
        } else {
            EXPECT_EQ(errorOf(zone), c.want) << c.name;
        }
    }
}

TEST_F(FaultyAPI, ASlowAnswerRunsOutOfTime) {
    answer = [this](const httplib::Request&, httplib::Response& res) {
        // Headers come at once; the body never finishes within the limit.
        res.set_chunked_content_provider("application/json", [this](size_t, httplib::DataSink& sink) {
            sink.write("{\"success\": ", 12);
            for (int i = 0; i < 100 && !stopping; i++) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            sink.done();
            return true;
        });
    };
    auto r = client(std::chrono::milliseconds(300)).zoneOf("example.com");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(core::ErrDeadlineExceeded)) << r.error().text();
}

TEST_F(FaultyAPI, NoErrorTextCarriesTheToken) {
    // An API that echoes what it was sent.
    answer = [](const httplib::Request& req, httplib::Response& res) {
        res.status = 400;
        res.set_content(R"({"success": false, "errors": [{"message": "bad header )" + req.get_header_value("Authorization") + R"("}]})",
                        "application/json");
    };
    EXPECT_EQ(errorOf(client().zoneOf("example.com")), "bad header Bearer *** (HTTP 400)");

    // A transport failure names the address, which holds no token.
    srv.stop();
    auto r = client().zoneOf("example.com");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find(base() + "/zones?name=example.com"), std::string::npos) << r.error().text();
    EXPECT_EQ(r.error().text().find(token), std::string::npos) << r.error().text();
}

// An API that ignored the name filter would list the whole zone; records of other names are
// never ours to delete.
TEST_F(FaultyAPI, RecordsOfOtherNamesAreNeverRemoved) {
    answer = [](const httplib::Request& req, httplib::Response& res) {
        if (req.path.ends_with("/zones")) return res.set_content(R"({"success": true, "result": [{"id": "z"}]})", "application/json");
        res.set_content(R"({"success": true, "result": [
            {"id": "r1", "type": "A", "name": "example.com", "content": "198.51.100.1"},
            {"id": "r2", "type": "CNAME", "name": "api.example.com", "content": "example.com"},
            {"id": "r3", "type": "A", "name": "WWW.example.com", "content": "198.51.100.1"}]})",
                        "application/json");
    };
    auto p = client().plan("www.example.com", "203.0.113.10");
    ASSERT_TRUE(p) << p.error().text();
    ASSERT_EQ(p->remove.size(), 1u);
    EXPECT_EQ(p->remove[0].ID, "r3");
}

TEST_F(FaultyAPI, RecordsOfAnUnexpectedShapeAreAnError) {
    answer = [](const httplib::Request& req, httplib::Response& res) {
        if (req.path.ends_with("/zones")) return res.set_content(R"({"success": true, "result": [{"id": "z"}]})", "application/json");
        res.set_content(R"({"success": true, "result": [{"id": 7, "type": "A"}]})", "application/json");
    };
    EXPECT_EQ(errorOf(client().plan("example.com", "203.0.113.10")), "the DNS record list is not in the expected form");
}

}  // namespace
