// keelpost project setup, run as the real program against the panel double with its answers
// piped in.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/process.hpp"
#include "core/text.hpp"
#include "panelsim/server.hpp"
#include "tempdir.hpp"
#include "tool.hpp"

using testing_support::ScopedEnv;

namespace {

struct SetupCommand : ::testing::Test {
    testing_support::TempDir tmp;
    ScopedEnv xdg{"XDG_CONFIG_HOME", tmp / "conf"};
    ScopedEnv home{"HOME", tmp / "home"};
    ScopedEnv noKeyring{"KEELPOST_NO_KEYRING", "1"};
    ScopedEnv tmpdir{"TMPDIR", tmp.mkdir("tmp")};
    ScopedEnv noQelToken{"QEL_TOKEN", std::nullopt}, noQelURL{"QEL_API_URL", std::nullopt};
    ScopedEnv token{"KEELPOST_TOKEN", "t"};
    panelsim::Server panel{nlohmann::json::parse(R"({
      "tokens": [{"token": "t", "actor": {"name": "Ada"}}],
      "servers": [{"id": 1, "name": "fra-1", "primary_ip": "203.0.113.10", "status": "online"},
                  {"id": 2, "name": "fra-2", "primary_ip": "203.0.113.11", "status": "online"}],
      "agents": [{"server_id": 1, "roles": ["worker"]}, {"server_id": 2, "roles": ["worker"]}],
      "projects": [{"id": 9, "name": "taken", "repository_url": "https://example.com/x.git", "environments": []}]
    })")};
    std::unique_ptr<ScopedEnv> url;
    std::string site = tmp.mkdir("site");

    void SetUp() override {
        ASSERT_TRUE(panel.start());
        url = std::make_unique<ScopedEnv>("KEELPOST_API_URL", panel.apiURL());
        tmp.write("site/index.html", "<h1>hi</h1>\n");
    }
    testing_support::ToolRun setup(const std::string& args, const std::string& answers) {
        std::string input = tmp.write("answers.txt", answers);
        return testing_support::keelpost("project setup " + args, true, input);
    }
};

// A folder without Git through step 5: the answers come from standard input, the output has
// no colour codes when it is not a terminal.
TEST_F(SetupCommand, PipedAnswers) {
    auto r = setup(site + " --env production", "y\n2\nmy-site\n");
    EXPECT_TRUE(core::contains(r.out, "\n[1/10] Analyze the project\nStatic website app.\n"));
    EXPECT_TRUE(core::contains(r.out, "? Add keelpost.yml (and .dockerignore, Dockerfile) to the project? [Y/n] "));
    EXPECT_TRUE(core::contains(r.out, "? Which server should run it?\n    1) fra-1 (203.0.113.10, roles worker)\n    2) fra-2 (203.0.113.11, roles worker)\n  choice [1]: "));
    EXPECT_TRUE(core::contains(r.out, "  server: fra-2 (203.0.113.11)\n"));
    EXPECT_TRUE(core::contains(r.out, "? Project name [site]:   created project my-site\n"));
    EXPECT_TRUE(core::contains(r.out, "  uploaded (upload-"));
    EXPECT_FALSE(core::contains(r.out, "\33[")) << r.out;
    EXPECT_TRUE(std::filesystem::exists(site + "/keelpost.yml"));
}

TEST_F(SetupCommand, ExitCodes) {
    struct Case {
        std::string args, answers;
        int status;
        std::string tail;  // the end of what was printed
    } cases[] = {
        {site + " --yes --server nowhere", "", 4, "no online worker server \"nowhere\"\n"},
        {site + " --yes --server fra-1 --name taken --env production", "", 5,
         "project taken builds from https://example.com/x.git; run this in a checkout of that repository\n"},
        {tmp / "nothing-here", "", 2, ""},
        {"--bogus", "", 2, ""},
    };
    // Declined first, while the folder has no manifest yet.
    auto declined = setup(site, "n\n");
    EXPECT_EQ(declined.status, 1);
    EXPECT_TRUE(declined.out.ends_with("keelpost needs keelpost.yml in the repository to build it\n")) << declined.out;
    for (auto& c : cases) {
        auto r = setup(c.args, c.answers);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
        if (!c.tail.empty()) {
            EXPECT_TRUE(r.out.ends_with(c.tail)) << r.out;
        }
    }
}

TEST_F(SetupCommand, WithoutALogin) {
    ScopedEnv noToken{"KEELPOST_TOKEN", std::nullopt};
    ScopedEnv noURL{"KEELPOST_API_URL", std::nullopt};
    auto r = setup(site, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(core::contains(r.out, "keelpost login")) << r.out;
}

}  // namespace
