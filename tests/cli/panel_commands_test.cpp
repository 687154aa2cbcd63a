// keelpost login, status and logout against the panel double, run as the real program.

#include <sys/wait.h>

#include <gtest/gtest.h>
#include <array>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "panelsim/server.hpp"
#include "tempdir.hpp"
#include "tool.hpp"

using testing_support::ScopedEnv;
using testing_support::ToolRun;

namespace {

// Passes true so that out also holds what the program writes to its error stream, where the tests
// look for messages.
ToolRun keelpost(const std::string& args) { return testing_support::keelpost(args, true); }

// The program runs as a child process, so it is steered through its environment. Settings and home
// point into tmp, which is therefore declared first, and the keyring is off so that the login ends
// up in a file the tests can look for.
struct PanelCommands : ::testing::Test {
    testing_support::TempDir tmp;
    ScopedEnv xdg{"XDG_CONFIG_HOME", tmp / "conf"};
    ScopedEnv home{"HOME", tmp / "home"};
    ScopedEnv noKeyring{"KEELPOST_NO_KEYRING", "1"};
    ScopedEnv noToken{"KEELPOST_TOKEN", std::nullopt}, noURL{"KEELPOST_API_URL", std::nullopt};
    ScopedEnv noQelToken{"QEL_TOKEN", std::nullopt}, noQelURL{"QEL_API_URL", std::nullopt};
    panelsim::Server panel{nlohmann::json{{"tokens",
                                           {{{"token", "secret-token-1"},
                                             {"actor", {{"name", "Ada"}, {"email", "ada@example.com"}}},
                                             {"organization", {{"name", "Engines"}}}}}}}};
    // The assertion needs a void function, and a failure here keeps the test body from running
    // against a panel that is not there.
    void SetUp() override { ASSERT_TRUE(panel.start()); }
};

// The steps build on each other: status has no address or token of its own and relies on the file
// that login wrote, until logout removes it.
TEST_F(PanelCommands, LoginStatusLogout) {
    auto bad = keelpost("login --url " + panel.url() + " --token wrong-token");
    EXPECT_EQ(bad.status, 1) << bad.out;
    EXPECT_NE(bad.out.find("invalid or missing API token"), std::string::npos) << bad.out;
    // A refused token must leave nothing behind that a later command could take for a login.
    EXPECT_FALSE(std::filesystem::exists(tmp / "conf/qel/credentials.json"));

    auto login = keelpost("login --json --url " + panel.url() + " --token secret-token-1");
    ASSERT_EQ(login.status, 0) << login.out;
    EXPECT_EQ(nlohmann::json::parse(login.out),
              (nlohmann::json{{"panel_url", panel.url()}, {"user", "Ada (ada@example.com)"}, {"org", "Engines"}}));
    EXPECT_EQ(login.out.find("secret-token-1"), std::string::npos) << "the token is never printed";
    EXPECT_TRUE(std::filesystem::exists(tmp / "conf/qel/credentials.json"));

    auto status = keelpost("status --json");
    ASSERT_EQ(status.status, 0) << status.out;
    // ordered_json keeps the keys as they were printed, so the dump also pins their order, which
    // the plain json comparisons for login and logout do not.
    auto doc = nlohmann::ordered_json::parse(status.out);
    EXPECT_EQ(doc.dump(),
              R"j({"connected":true,"panel_url":")j" + panel.url() + R"j(","user":"Ada (ada@example.com)","org":"Engines","error":""})j");

    auto logout = keelpost("logout --json");
    ASSERT_EQ(logout.status, 0) << logout.out;
    EXPECT_EQ(nlohmann::json::parse(logout.out), (nlohmann::json{{"logged_out", true}}));
    EXPECT_FALSE(std::filesystem::exists(tmp / "conf/qel/credentials.json"));
    auto after = keelpost("status");
    EXPECT_EQ(after.status, 1) << after.out;
}

// With an address but no token, the command has to fail instead of waiting for an answer. Just
// which failure status it gives is left open.
TEST_F(PanelCommands, LoginWithoutTerminalNeedsBoth) {
    auto r = keelpost("login --url " + panel.url());
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_FALSE(std::filesystem::exists(tmp / "conf/qel/credentials.json"));
}

}  // namespace

namespace {

// Every command explains itself, both ways of asking.
TEST(Help, EveryCommand) {
    auto all = testing_support::keelpost("--help");
    ASSERT_EQ(all.status, 0);
    EXPECT_NE(all.out.find("Exit status:"), std::string::npos) << all.out;
    // The names are listed by hand, so a new command is not covered until it is added here.
    for (const char* name : {"analyze", "init", "login", "logout", "project", "status"}) {
        auto help = testing_support::keelpost(std::string("help ") + name);
        auto flag = testing_support::keelpost(std::string(name) + " --help");
        EXPECT_EQ(help.status, 0) << name;
        EXPECT_EQ(flag.status, 0) << name;
        EXPECT_TRUE(help.out.starts_with(std::string("Usage: keelpost ") + name)) << help.out;
        EXPECT_EQ(help.out, flag.out) << name;
        // The two leading spaces look for the name as an indented entry, not merely as a word in a
        // sentence.
        EXPECT_NE(all.out.find(std::string("  ") + name), std::string::npos) << name;
    }
    // An unknown topic gives 2, unlike the 1 of a login that the panel refuses.
    EXPECT_EQ(testing_support::keelpost("help nonsense").status, 2);
}

}  // namespace
