// The panel connection against the panel double: status, sign-in, sign-out and the proxy.

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "panelsim/server.hpp"

using shell::json;
using testing_support::ScopedEnv;

namespace {

// The starting state of the panel double. The token "good" must stay first, because
// RevokedSavedLogin revokes tokens[0] by its index.
nlohmann::json scenario() {
    return {{"tokens",
             {{{"token", "good"},
               {"actor", {{"name", "Ada Lovelace"}, {"email", "ada@example.com"}}},
               {"organization", {{"name", "Analytical Engines"}}}},
              {{"token", "no-mail"}, {"actor", {{"name", "Bob"}, {"email", ""}}}},
              {{"token", "old"}, {"revoked", true}, {"actor", {{"name", "Old"}}}}}},
            {"servers", {{{"id", 1}, {"name", "fra-1"}}}}};
}

struct Panel : ::testing::Test {
    testing_support::TempDir tmp;
    ScopedEnv xdg{"XDG_CONFIG_HOME", tmp / "conf"};
    ScopedEnv home{"HOME", tmp / "home"};
    // With this set, the tests expect the saved login in the file that credentials() names.
    ScopedEnv noKeyring{"KEELPOST_NO_KEYRING", "1"};
    // These are cleared so that values set on the machine running the tests do not reach the app.
    ScopedEnv noToken{"KEELPOST_TOKEN", std::nullopt}, noURL{"KEELPOST_API_URL", std::nullopt};
    ScopedEnv noQelToken{"QEL_TOKEN", std::nullopt}, noQelURL{"QEL_API_URL", std::nullopt};
    panelsim::Server panel{scenario()};
    FakeContext ctx;
    // Held by pointer so that restart() can replace the app while the environment, the folder and
    // the panel double stay as they are.
    std::unique_ptr<desktop::App> app = std::make_unique<desktop::App>();
    shell::Methods methods;

    void SetUp() override {
        // If the panel double does not start, the assertion leaves SetUp and googletest skips the
        // test body.
        ASSERT_TRUE(panel.start());
        app->bindTo(methods);
        app->startup(ctx);
    }
    // A second start of the program, as after quitting and opening it again.
    void restart() {
        // Only what was written to disk can carry a login across, since the app and its method
        // table are both new. The table has to be replaced too, because the old one was filled by
        // the app that is destroyed here.
        app = std::make_unique<desktop::App>();
        methods = shell::Methods();
        app->bindTo(methods);
        app->startup(ctx);
    }
    std::string credentials() { return tmp / "conf/qel/credentials.json"; }
};

TEST_F(Panel, SignedOut) {
    EXPECT_EQ(methods.invoke("Status", json::array())->dump(), R"({"connected":false,"panel_url":"","user":"","org":"","error":""})");
    EXPECT_EQ(app->Call("GET", "/servers", "").error().text(), "not connected to a panel");
    // OpenPanel gives the caller no error to check, so the test looks at the addresses the context
    // was asked to open.
    app->OpenPanel("/dashboard");
    EXPECT_TRUE(ctx.opened.empty());
}

TEST_F(Panel, LoginStatusRestoreAndLogout) {
    auto status = app->Login(panel.url(), "good");
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_TRUE(status->Connected);
    EXPECT_EQ(status->PanelURL, panel.url());
    EXPECT_EQ(status->User, "Ada Lovelace (ada@example.com)");
    EXPECT_EQ(status->Org, "Analytical Engines");
    EXPECT_TRUE(std::filesystem::exists(credentials()));

    app->OpenPanel("/dashboard");
    EXPECT_EQ(ctx.opened, std::vector<std::string>{panel.url() + "/dashboard"});

    restart();
    // No Login call comes before this, so the connection has to come from the saved credentials
    // during startup.
    EXPECT_TRUE(app->GetStatus().Connected);

    ASSERT_TRUE(app->Logout());
    EXPECT_FALSE(app->GetStatus().Connected);
    EXPECT_EQ(app->GetStatus().PanelURL, "");
    EXPECT_FALSE(std::filesystem::exists(credentials()));
    // The second restart shows that the logout lasts and did not just clear the state in memory.
    restart();
    EXPECT_FALSE(app->GetStatus().Connected);
}

TEST_F(Panel, FailedLoginKeepsPreviousConnection) {
    ASSERT_TRUE(app->Login(panel.url(), "good"));
    // A refused token must leave the earlier connection in use, so a typing mistake does not sign
    // the user out.
    auto bad = app->Login(panel.url(), "wrong");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().text().find("invalid or missing API token"), std::string::npos) << bad.error().text();
    EXPECT_EQ(app->GetStatus().User, "Ada Lovelace (ada@example.com)");
    EXPECT_EQ(app->Login("", "good").error().text(), "enter the panel address and a token");
}

TEST_F(Panel, EmptyEmailAndMissingOrganization) {
    auto status = app->Login(panel.url(), "no-mail");
    ASSERT_TRUE(status);
    // The user is shown as "name (email)". With an empty email the brackets go as well, giving
    // "Bob" and not "Bob ()".
    EXPECT_EQ(status->User, "Bob");
    EXPECT_EQ(status->Org, "");
    EXPECT_TRUE(status->Connected);
}

TEST_F(Panel, RevokedSavedLogin) {
    ASSERT_TRUE(app->Login(panel.url(), "good"));
    // The login is revoked on the panel's side only. The saved credentials are untouched, so the
    // restarted app finds out when it uses them.
    panel.update([](nlohmann::json& state) { state["tokens"][0]["revoked"] = true; });
    restart();
    auto status = app->GetStatus();
    EXPECT_FALSE(status.Connected);
    // The address is kept along with the error, unlike after Logout, where it becomes empty.
    EXPECT_EQ(status.PanelURL, panel.url());
    EXPECT_NE(status.Error.find("this API token was revoked"), std::string::npos) << status.Error;
}

TEST_F(Panel, CallChecksInOrder) {
    ASSERT_TRUE(app->Login(panel.url(), "good"));
    struct Case {
        std::string method, path, body, error;
    };
    // The method is checked first, then the path, then the body: the last case breaks all three
    // and reports only the method. Methods are case-sensitive, ".." is refused even in the query,
    // and the trailing comma makes the body invalid JSON.
    std::vector<Case> cases = {
        {"get", "/servers", "", "bad method"},
        {"HEAD", "/servers", "", "bad method"},
        {"GET", "", "", "bad path"},
        {"GET", "servers", "", "bad path"},
        {"GET", "/servers/../me", "", "bad path"},
        {"GET", "/servers?q=..", "", "bad path"},
        {"POST", "/servers", R"({"a": 1,})", "bad body"},
        {"get", "bad", "{,", "bad method"},
    };
    // Login has already sent requests of its own. They are cleared so that the final check proves
    // each refusal happened before anything was sent.
    panel.clearRequests();
    for (auto& c : cases) {
        auto r = app->Call(c.method, c.path, c.body);
        ASSERT_FALSE(r) << c.method << " " << c.path;
        EXPECT_EQ(r.error().text(), c.error) << c.method << " " << c.path;
    }
    EXPECT_TRUE(panel.requests().empty());
}

TEST_F(Panel, CallForwardsAndReturnsData) {
    ASSERT_TRUE(app->Login(panel.url(), "good"));
    // An empty body, one of white space and a JSON null all count as no body, so the request goes
    // out without content or a Content-Type header.
    for (std::string body : {"", "  \n", "null"}) {
        panel.clearRequests();
        auto r = methods.invoke("Call", json::array({"GET", "/servers", body}));
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ((*r)[0]["name"], "fra-1");
        auto sent = panel.requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].body, "");
        EXPECT_FALSE(sent[0].has("Content-Type"));
    }
    auto missing = app->Call("GET", "/nothing-here", "");
    ASSERT_FALSE(missing);
    // The panel's refusal comes back as an error whose text includes the HTTP status.
    EXPECT_NE(missing.error().text().find("(HTTP 404)"), std::string::npos) << missing.error().text();
}

}  // namespace
