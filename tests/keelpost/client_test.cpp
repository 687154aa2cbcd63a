#include "keelpost/client.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "keelpost/status.hpp"
#include "panelsim/server.hpp"
#include "tempdir.hpp"

namespace {

using testing_support::readAll;
using testing_support::ScopedEnv;

nlohmann::json scenario() {
    return {
        {"tokens",
         {{{"token", "good"},
           {"actor", {{"name", "Ada Lovelace"}, {"email", "ada@example.com"}}},
           {"organization", {{"name", "Analytical Engines"}}}},
          {{"token", "old"}, {"revoked", true}, {"actor", {{"name", "Old"}}}}}},
        {"projects", {{{"id", 31}, {"name", "shop"}}}},
    };
}

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim.start()); }

    panelsim::Server sim{scenario()};
    testing_support::TempDir tmp;
    // No variable of the environment may steer these tests.
    ScopedEnv t1{"QEL_TOKEN", std::nullopt}, t2{"KEELPOST_TOKEN", std::nullopt};
    ScopedEnv u1{"QEL_API_URL", std::nullopt}, u2{"KEELPOST_API_URL", std::nullopt};
    auth::Store store{tmp.path() + "/qel", true, "", "", nullptr};
};

TEST_F(ClientTest, LoginChecksTheTokenThenStoresIt) {
    auto client = keelpost::Login(store, "  " + sim.url() + "/ ", " good\n", "0.1.0");
    ASSERT_TRUE(client) << client.error().text();
    EXPECT_EQ((*client)->URL, sim.apiURL());
    EXPECT_EQ((*client)->PanelURL(), sim.url());

    auto reqs = sim.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].path, "/api/v1/me");
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer good");
    EXPECT_EQ(reqs[0].header("X-Qel-Client"), "mcp/desktop/0.1.0");

    EXPECT_EQ(readAll(store.path()), "{\n  \"url\": \"" + sim.apiURL() + "\",\n  \"token\": \"good\"\n}");
    auto saved = keelpost::Saved(store, "0.1.0");
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)->URL, sim.apiURL());
}

TEST_F(ClientTest, AFailedLoginKeepsThePreviousOne) {
    ASSERT_TRUE(keelpost::Login(store, sim.url(), "good", "0.1.0"));
    const std::string before = readAll(store.path());

    struct Case {
        std::string address, token, error;
    };
    panelsim::Server down{scenario()};
    ASSERT_TRUE(down.start());
    std::string downURL = down.url();
    down.stop();
    const std::vector<Case> cases = {
        {sim.url(), "wrong", "UNAUTHORIZED: invalid or missing API token (HTTP 401)"},
        {sim.url(), "old", "UNAUTHORIZED: this API token was revoked (HTTP 401)"},
        {downURL, "good", ""},  // no panel there: the transport's own text
        {"", "good", "enter the panel address and a token"},
        {"///", "good", "enter the panel address and a token"},
        {"https:///panel", "good", "enter the panel address and a token"},
        {sim.url(), " \t ", "enter the panel address and a token"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.address + " / " + c.token);
        sim.clearRequests();
        auto got = keelpost::Login(store, c.address, c.token, "0.1.0");
        ASSERT_FALSE(got);
        if (c.error.empty()) {
            EXPECT_EQ(got.error().text().rfind("Get \"" + downURL + "/api/v1/me\": ", 0), 0u) << got.error().text();
        } else {
            EXPECT_EQ(got.error().text(), c.error);
        }
        if (c.error.starts_with("enter")) {
            EXPECT_TRUE(sim.requests().empty());
        }
        EXPECT_EQ(readAll(store.path()), before);
    }
    auto rejected = keelpost::Login(store, sim.url(), "wrong", "0.1.0");
    ASSERT_FALSE(rejected);
    auto* apiErr = rejected.error().detail<mcpserver::APIError>();
    ASSERT_NE(apiErr, nullptr);
    EXPECT_EQ(apiErr->Status, 401);
}

TEST_F(ClientTest, SavedUsesTheStoredAddressAsItIs) {
    EXPECT_TRUE(keelpost::Saved(store, "0.1.0").error().is(auth::errNotLoggedIn));

    // Stored by another tool with a final "/": kept, and still reaches the panel.
    ASSERT_TRUE(store.writeFile({sim.apiURL() + "/", "good", ""}));
    auto client = keelpost::Saved(store, "0.1.0");
    ASSERT_TRUE(client);
    EXPECT_EQ((*client)->URL, sim.apiURL() + "/");
    auto me = (*client)->Get("/me");
    ASSERT_TRUE(me) << me.error().text();
    EXPECT_EQ((*me)["actor"]["name"], "Ada Lovelace");

    ASSERT_TRUE(keelpost::Logout(store));
    EXPECT_TRUE(keelpost::Saved(store, "0.1.0").error().is(auth::errNotLoggedIn));
}

TEST_F(ClientTest, CallsAndUploads) {
    keelpost::Client client(sim.apiURL(), "good", "0.1.0");
    auto project = client.Get("/projects/31");
    ASSERT_TRUE(project) << project.error().text();
    EXPECT_EQ((*project)["name"], "shop");

    auto missing = client.Do("DELETE", "/projects/99");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "METHOD_NOT_ALLOWED: DELETE is not allowed on /projects/99 (HTTP 405)");

    std::istringstream zip(std::string("PK\x03\x04", 4) + "archive");
    auto up = client.Upload("/projects/shop/uploads", "shop.zip", zip);
    ASSERT_TRUE(up) << up.error().text();
    EXPECT_EQ((*up)["filename"], "shop.zip");
    EXPECT_EQ((*up)["size"], 11.0);
    auto last = sim.requests().back();
    ASSERT_EQ(last.parts.size(), 1u);
    EXPECT_EQ(last.parts[0].name, "file");
    EXPECT_FALSE(last.has("X-Correlation-Id"));
}

TEST_F(ClientTest, Status) {
    EXPECT_EQ(keelpost::toJSON(keelpost::CheckStatus(nullptr)).dump(),
              R"({"connected":false,"panel_url":"","user":"","org":"","error":""})");

    auto client = std::make_shared<const keelpost::Client>(sim.apiURL(), "good", "0.1.0");
    auto s = keelpost::CheckStatus(client);
    EXPECT_TRUE(s.Connected);
    EXPECT_EQ(s.PanelURL, sim.url());
    EXPECT_EQ(s.User, "Ada Lovelace (ada@example.com)");
    EXPECT_EQ(s.Org, "Analytical Engines");
    EXPECT_EQ(s.Error, "");

    struct Case {
        const char* name;
        nlohmann::json actor, org;
        std::string user, orgText;
    };
    const std::vector<Case> cases = {
        {"empty e-mail", {{"name", "Ada"}, {"email", ""}}, {{"name", "AE"}}, "Ada", "AE"},
        {"no organization", {{"name", "Ada"}}, nullptr, "Ada", ""},
        {"numbers as names", {{"name", 42}}, {{"name", 1234567}}, "42", "1.234567e+06"},
        {"no name", {{"email", "ada@example.com"}}, {{"name", true}}, "ada@example.com", "true"},
        {"actor not an object", "Ada", "AE", "", ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.update([&](nlohmann::json& st) {
            auto& tok = st["tokens"][0];
            tok["actor"] = c.actor;
            if (c.org.is_null()) tok.erase("organization");
            else tok["organization"] = c.org;
        });
        auto got = keelpost::CheckStatus(client);
        EXPECT_TRUE(got.Connected);
        EXPECT_EQ(got.User, c.user);
        EXPECT_EQ(got.Org, c.orgText);
    }

    sim.update([](nlohmann::json& st) { st["tokens"][0]["revoked"] = true; });
    auto revoked = keelpost::CheckStatus(client);
    EXPECT_FALSE(revoked.Connected);
    EXPECT_EQ(revoked.PanelURL, sim.url());
    EXPECT_EQ(revoked.User, "");
    EXPECT_EQ(revoked.Error, "UNAUTHORIZED: this API token was revoked (HTTP 401)");

    sim.stop();
    auto down = keelpost::CheckStatus(client);
    EXPECT_FALSE(down.Connected);
    EXPECT_EQ(down.PanelURL, sim.url());
    EXPECT_FALSE(down.Error.empty());
}

}  // namespace
