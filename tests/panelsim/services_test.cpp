// The panel double's shared services and project environments: what the services and panel
// projects views create, delete and read.
#include <gtest/gtest.h>

#include "core/context.hpp"
#include "mcpserver/api.hpp"
#include "panelsim/server.hpp"

namespace {

using nlohmann::json;

// The gaps matter as much as the values: cache has no binding_count, blog has no environments, and
// old-1 is offline. The refusals and empty answers tested below depend on them.
json scenario() {
    return {
        {"tokens", {{{"token", "good"}}}},
        {"servers",
         {{{"id", 1}, {"name", "fra-1"}, {"status", "online"}},
          {{"id", "b7"}, {"name", "ams-1"}, {"status", "online"}},
          {{"id", 3}, {"name", "old-1"}, {"status", "offline"}}}},
        {"service_types", {{{"type", "postgresql"}}, {{"type", "redis"}}}},
        {"services",
         {{{"id", 21}, {"name", "pg-main"}, {"type", "postgresql"}, {"server_id", 1}, {"status", "running"}, {"binding_count", 2}},
          {{"id", 22}, {"name", "cache"}, {"type", "redis"}, {"server_id", 1}, {"status", "running"}}}},
        {"projects",
         {{{"id", 31}, {"name", "shop"}, {"environments", {{{"name", "production"}, {"stopped_at", nullptr}}}}},
          {{"id", 32}, {"name", "blog"}}}},
    };
}

class PanelsimServicesTest : public ::testing::Test {
protected:
    // Each test starts its own server from a fresh scenario, so services created or deleted in one
    // test are not seen by another.
    void SetUp() override { ASSERT_TRUE(sim.start()); }

    // The token is fixed to "good" because these tests are about the views, not about access. A
    // null body is the default for GET and DELETE.
    core::Result<mcpserver::Value> call(const std::string& method, const std::string& path, const json& body = nullptr) {
        mcpserver::API api{sim.apiURL(), "good", nullptr, "test/1"};
        return api.Do(core::Context().withTimeout(std::chrono::seconds(10)), method, path, {}, body);
    }
    std::string errorOf(const core::Result<mcpserver::Value>& r) { return r ? "(no error)" : r.error().text(); }
    // Reads the service names straight from the server's state, not over HTTP, so a test can tell
    // that a refused request changed nothing.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        // A named copy keeps the JSON alive for the whole loop; iterating over a part of a
        // temporary could leave the loop with a dangling reference.
        const json state = sim.state();
        for (auto& s : state["services"]) out.push_back(s["name"]);
        return out;
    }

    panelsim::Server sim{scenario()};
};

TEST_F(PanelsimServicesTest, CreatesAServiceOnAnOnlineServer) {
    auto made = call("POST", "/services", {{"name", "pg-main-2"}, {"type", "postgresql"}, {"server_id", "b7"}});
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_EQ((*made)["name"], "pg-main-2");
    EXPECT_EQ((*made)["server_id"], "b7");
    // A new service begins as "starting" with no bindings, unlike the seeded ones, which are
    // already running.
    EXPECT_EQ((*made)["status"], "starting");
    EXPECT_EQ((*made)["binding_count"], 0);
    // The seeded services have ids 21 and 22, so the next is 23. The project ids 31 and 32 play no
    // part in the numbering.
    EXPECT_EQ((*made)["id"], 23);
    auto listed = call("GET", "/services");
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 3u);
    // New services go to the end of the list, after the two seeded ones.
    EXPECT_EQ((*listed)[2]["name"], "pg-main-2");

    // A numeric id sent as text still finds the server, and keeps the panel's own form.
    auto byText = call("POST", "/services", {{"name", "cache-2"}, {"type", "redis"}, {"server_id", "1"}});
    ASSERT_TRUE(byText) << byText.error().text();
    EXPECT_EQ((*byText)["server_id"], 1);
}

TEST_F(PanelsimServicesTest, RefusesBadServices) {
    // Every case here must fail, so want is always a complete error text. A missing name gets the
    // same message as a malformed one, and an unknown server is a 422 because it is a bad field in
    // the body, not a missing path. An offline server exists but cannot take the service, hence
    // the 409.
    struct Case {
        json body;
        std::string want;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {{{"name", "pg-main"}, {"type", "postgresql"}, {"server_id", 1}},
         "CONFLICT: a service named pg-main already exists (HTTP 409)"},
        {{{"name", "Pg"}, {"type", "postgresql"}, {"server_id", 1}},
         "VALIDATION_ERROR: name must start with a small letter and hold only small letters, digits and dashes (HTTP 422)"},
        {{{"name", "2pg"}, {"type", "postgresql"}, {"server_id", 1}},
         "VALIDATION_ERROR: name must start with a small letter and hold only small letters, digits and dashes (HTTP 422)"},
        {{{"type", "postgresql"}, {"server_id", 1}},
         "VALIDATION_ERROR: name must start with a small letter and hold only small letters, digits and dashes (HTTP 422)"},
        {{{"name", "x"}, {"type", "oracle"}, {"server_id", 1}}, "VALIDATION_ERROR: unknown service type oracle (HTTP 422)"},
        {{{"name", "x"}, {"server_id", 1}}, "VALIDATION_ERROR: type is required (HTTP 422)"},
        {{{"name", "x"}, {"type", "redis"}}, "VALIDATION_ERROR: server_id is required (HTTP 422)"},
        {{{"name", "x"}, {"type", "redis"}, {"server_id", 9}}, "VALIDATION_ERROR: server 9 not found (HTTP 422)"},
        // A name is not an id.
        {{{"name", "x"}, {"type", "redis"}, {"server_id", "fra-1"}}, "VALIDATION_ERROR: server fra-1 not found (HTTP 422)"},
        {{{"name", "x"}, {"type", "redis"}, {"server_id", 3}}, "SERVER_OFFLINE: server old-1 is not online (HTTP 409)"},
    };
    // clang-format on
    for (auto& c : cases) EXPECT_EQ(errorOf(call("POST", "/services", c.body)), c.want) << c.body.dump();
    // None of the refused requests may leave a half-made service behind.
    EXPECT_EQ(names(), (std::vector<std::string>{"pg-main", "cache"}));
}

TEST_F(PanelsimServicesTest, DeletesOnlyUnusedServices) {
    // The 2 comes from the seeded binding_count of pg-main.
    EXPECT_EQ(errorOf(call("DELETE", "/services/pg-main")), "SERVICE_IN_USE: service pg-main is used by 2 app(s) (HTTP 409)");
    EXPECT_EQ(errorOf(call("DELETE", "/services/nothing")), "NOT_FOUND: service nothing not found (HTTP 404)");
    // Deleting goes by name only: 22 is the id of "cache".
    EXPECT_EQ(errorOf(call("DELETE", "/services/22")), "NOT_FOUND: service 22 not found (HTTP 404)");
    EXPECT_EQ(names(), (std::vector<std::string>{"pg-main", "cache"}));

    // cache has no binding_count in the scenario, which counts as unused, so the delete goes
    // through.
    auto gone = call("DELETE", "/services/cache");
    ASSERT_TRUE(gone) << gone.error().text();
    EXPECT_EQ(names(), (std::vector<std::string>{"pg-main"}));
    EXPECT_EQ(errorOf(call("GET", "/services/cache")), "NOT_FOUND: service cache not found (HTTP 404)");
}

TEST_F(PanelsimServicesTest, ListsAProjectsEnvironments) {
    // Projects are found by name here and by id further down, where the path text "32" matches the
    // numeric id 32.
    auto envs = call("GET", "/projects/shop/environments");
    ASSERT_TRUE(envs) << envs.error().text();
    ASSERT_EQ(envs->size(), 1u);
    EXPECT_EQ((*envs)[0]["name"], "production");
    auto byId = call("GET", "/projects/32/environments");
    ASSERT_TRUE(byId) << byId.error().text();
    // blog exists but has no environments field, and that reads as an empty list. An unknown
    // project, as in the next check, is a 404 instead.
    EXPECT_EQ(*byId, json::array());
    EXPECT_EQ(errorOf(call("GET", "/projects/wiki/environments")), "NOT_FOUND: project wiki not found (HTTP 404)");
}

}  // namespace
