// Step 8 against the panel double: the port, the stored configuration, the image's registry
// and the deploy key; and the remote helpers as tables.
#include <gtest/gtest.h>

#include "commands/steps_support.hpp"
#include "projectfiles/projectfiles.hpp"
#include "step_panel.hpp"
#include "tempdir.hpp"

namespace {

using namespace testing_support;

class ConfigTest : public StepTest {
protected:
    // A static site, which any analysis recognises.
    void startIn(json scenario) {
        start(std::move(scenario));
        site.write("index.html", "<h1>shop</h1>\n");
        ps().dir = site.path();
        ps().repo = "https://git.example.com/ada/shop.git";
    }

    // The configuration the step should store: the analysis with `port`, plus `image`.
    json expectedConfig(int64_t port, const json& image) {
        auto plan = projectfiles::Analyze(site.path(), "", port);
        EXPECT_TRUE(plan) << plan.error().text();
        json cfg = plan ? plan->Config : json::object();
        cfg["image"] = image;
        return cfg;
    }

    TempDir site;
};

TEST_F(ConfigTest, FreshEnvironmentGetsAFreePortAndTheKeelpostRegistry) {
    json sc = stepScenario();
    sc["servers"][0]["free_port"] = 8123;
    sc["registries"] = {{{"id", 1}, {"name", "a"}, {"host", "a.example.com"}},
                        {{"id", 2}, {"name", "keelpost"}, {"host", "registry.example.com"}}};
    startIn(sc);

    ASSERT_TRUE(ps().config());
    EXPECT_EQ(ps().port, 8123);
    EXPECT_EQ(output(), "  app listens on 127.0.0.1:8123 on fra-1; image registry.example.com/shop/app\n");
    json cfg = expectedConfig(8123, {{"registry", "keelpost"}, {"repository", "registry.example.com/shop/app"}});
    EXPECT_NE(cfg.value("compose", "").find("127.0.0.1:8123:"), std::string::npos);
    // An HTTPS remote needs no deploy key: nothing after the configuration.
    EXPECT_EQ(sent(), (std::vector<Sent>{{"GET", "/projects/shop", nullptr},
                                         {"GET", "/servers/1/free-port", nullptr},
                                         {"GET", "/registries", nullptr},
                                         {"PATCH", "/projects/shop/environments/production", {{"config", cfg}}}}));
    EXPECT_EQ(panel->state()["projects"][0]["environments"][0]["config"], cfg);
}

TEST_F(ConfigTest, RerunKeepsItsPortAndImage) {
    json sc = stepScenario();
    json image = {{"repository", "old.example.com/shop/app"}, {"registry", "old"}, {"pinned", true}};
    sc["projects"][0]["environments"][0]["config"] = {{"compose", "services:\n  app:\n    ports: [\"127.0.0.1:8081:8080\"]\n"},
                                                      {"image", image}};
    startIn(sc);

    ASSERT_TRUE(ps().config());
    EXPECT_EQ(ps().port, 8081);
    EXPECT_EQ(output(), "  app listens on 127.0.0.1:8081 on fra-1; image old.example.com/shop/app\n");
    EXPECT_EQ(sent(), (std::vector<Sent>{{"GET", "/projects/shop", nullptr},
                                         {"PATCH", "/projects/shop/environments/production", {{"config", expectedConfig(8081, image)}}}}));
}

TEST_F(ConfigTest, RegistryChoice) {
    struct Case {
        json registries;
        std::string repository, registry;  // empty: the step refuses
    };
    // clang-format off
    const std::vector<Case> cases = {
        {{{{"name", "a"}, {"host", "a.example.com"}}, {{"name", "keelpost"}, {"host", "k.example.com"}}}, "k.example.com/shop/app", "keelpost"},
        {{{{"name", "a"}, {"host", "a.example.com"}}, {{"name", "b"}, {"host", "b.example.com"}}}, "a.example.com/shop/app", "a"},
        {{{{"name", "keelpost"}, {"host", "one.example.com"}}, {{"name", "keelpost"}, {"host", "two.example.com"}}},
         "two.example.com/shop/app", "keelpost"},
        {json::array(), "", ""},
    };
    // clang-format on
    for (auto& c : cases) {
        SCOPED_TRACE(c.registries.dump());
        json sc = stepScenario();
        sc["registries"] = c.registries;
        startIn(sc);
        auto r = ps().config();
        auto patches = sent("PATCH");
        if (c.repository.empty()) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), "no registry is configured in Keelpost (keelpost registry add); builds need one to push to");
            EXPECT_EQ(commands::exitCode(r.error()), 1);
            EXPECT_NE(r.error().detail<commands::ExitError>(), nullptr);
            EXPECT_TRUE(patches.empty());
            continue;
        }
        ASSERT_TRUE(r) << r.error().text();
        ASSERT_EQ(patches.size(), 1u);
        EXPECT_EQ(patches[0].body["config"]["image"], (json{{"registry", c.registry}, {"repository", c.repository}}));
    }
}

TEST_F(ConfigTest, FreePortAnswers) {
    struct Case {
        json serverId, answer;
        int64_t port;  // 0: the step fails with `error`
        std::string error;
    };
    const std::string unusable = "the panel's free-port answer has no usable port number";
    const std::vector<Case> cases = {
        {1, 8123.9, 8123, ""}, {1, "8123", 0, unusable}, {1, nullptr, 0, unusable},
        {1, 0, 0, unusable},   {1, 70000, 0, unusable},  {99, 8123, 0, "NOT_FOUND: server 99 not found (HTTP 404)"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.answer.dump() + " from server " + c.serverId.dump());
        json sc = stepScenario();
        sc["servers"][0]["free_port"] = c.answer;
        startIn(sc);
        ps().server["id"] = c.serverId;
        auto r = ps().config();
        if (c.port) {
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ(ps().port, c.port);
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), c.error);
        EXPECT_TRUE(sent("PATCH").empty());
    }
}

TEST_F(ConfigTest, AnalysisFailureIsReturnedAsItIs) {
    startIn(stepScenario());
    ps().dir = site / "gone";
    auto r = ps().config();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().detail<commands::ExitError>(), nullptr);
    EXPECT_NE(r.error().text().find("not a folder"), std::string::npos) << r.error().text();
    EXPECT_TRUE(sent("PATCH").empty());
}

TEST_F(ConfigTest, SshRemoteGetsADeployKeyOnce) {
    startIn(stepScenario());
    ps().port = 8123;
    ps().repo = "git@github.com:ada/shop.git";

    ASSERT_TRUE(ps().config());
    std::string key = panel->state()["projects"][0]["deploy_key_public"];
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(output(), "  app listens on 127.0.0.1:8123 on fra-1; image registry.example.com/shop/app\n"
                        "\n  Add this read-only deploy key to the repository:\n\n  " +
                            key + "\n\n  GitHub: https://github.com/ada/shop/settings/keys/new (leave \"Allow write access\" off).\n");
    ASSERT_EQ(ui().asked.size(), 1u);
    EXPECT_EQ(ui().asked[0].kind, "ask");
    EXPECT_EQ(ui().asked[0].question, "Press Enter when it is added");
    EXPECT_EQ(ui().asked[0].def, "");
    auto posts = sent("POST");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0], (Sent{"POST", "/projects/shop/deploy-key", nullptr}));

    // The next run finds the key and says nothing about it.
    size_t before = output().size();
    panel->clearRequests();
    ASSERT_TRUE(ps().config());
    EXPECT_EQ(output().substr(before), "  app listens on 127.0.0.1:8123 on fra-1; image registry.example.com/shop/app\n");
    EXPECT_TRUE(sent("POST").empty());
    EXPECT_EQ(ui().asked.size(), 1u);
}

TEST(RepoParts, Table) {
    struct Case {
        std::string url, host, path;
    };
    const std::vector<Case> cases = {
        {"git@github.com:ada/shop.git", "github.com", "ada/shop"},
        {"git@gitlab.com:group/sub/repo.git", "gitlab.com", "group/sub/repo"},
        {"git@example.com", "example.com", ""},
        {"ssh://git@gitlab.example.com:2222/team/app.git", "gitlab.example.com", "team/app"},
        {"https://github.com/ada/shop", "github.com", "ada/shop"},
        {"https://ada:secret@github.com/ada/shop.git", "github.com", "ada/shop"},
        {"https://git.example.com/a%20b/c.git", "git.example.com", "a b/c"},
        {"https://[2001:db8::1]:8443/x/y", "2001:db8::1", "x/y"},
        {"relative/path.git", "", "relative/path"},
        {".git", "", ""},
        {"https://github.com:port/ada/shop", "", ""},
        {"https://github.com/a%zz", "", ""},
        {"://nothing", "", ""},
    };
    for (auto& c : cases) {
        auto got = commands::repoParts(c.url);
        EXPECT_EQ(got.host, c.host) << c.url;
        EXPECT_EQ(got.path, c.path) << c.url;
    }
}

TEST(DeployKeyHelp, Table) {
    struct Case {
        std::string url, want;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"git@github.com:ada/shop.git",
         "GitHub: https://github.com/ada/shop/settings/keys/new (leave \"Allow write access\" off)."},
        {"ssh://git@gitlab.com:2222/group/sub/app.git",
         "GitLab: https://gitlab.com/group/sub/app/-/settings/repository → Deploy keys → Add new key (no write access)."},
        // GitLab is asked first.
        {"git@github-gitlab.example:x/y.git",
         "GitLab: https://github-gitlab.example/x/y/-/settings/repository → Deploy keys → Add new key (no write access)."},
        {"git@bitbucket.org:ada/shop.git", "Add it as a read-only deploy key in your Git hosting."},
    };
    // clang-format on
    for (auto& c : cases) EXPECT_EQ(commands::deployKeyHelp(c.url), c.want) << c.url;
}

}  // namespace
