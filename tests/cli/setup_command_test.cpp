// keelpost project setup, run as the real program against the panel double with its answers
// piped in.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "core/process.hpp"
#include "core/text.hpp"
#include "panelsim/server.hpp"
#include "tempdir.hpp"
#include "tool.hpp"

using testing_support::ScopedEnv;

namespace {

// The token comes from the environment, so no login is needed first. Two online workers give the
// server question a real choice, and the project "taken" already belongs to another repository,
// which the conflict case in ExitCodes relies on.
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
    // Empty until SetUp, because the panel's address is asked for only once it has started.
    std::unique_ptr<ScopedEnv> url;
    std::string site = tmp.mkdir("site");

    void SetUp() override {
        ASSERT_TRUE(panel.start());
        url = std::make_unique<ScopedEnv>("KEELPOST_API_URL", panel.apiURL());
        tmp.write("site/index.html", "<h1>hi</h1>\n");
    }
    // Hands the answers over as a file on standard input, where each line answers the next
    // question. An empty string means that input ends at the first question.
    testing_support::ToolRun setup(const std::string& args, const std::string& answers) {
        std::string input = tmp.write("answers.txt", answers);
        return testing_support::keelpost("project setup " + args, true, input);
    }
};

// A folder without Git through step 5: the answers come from standard input, the output has
// no colour codes when it is not a terminal.
TEST_F(SetupCommand, PipedAnswers) {
    // The y accepts the new files, 2 picks fra-2 over the default 1, and my-site replaces the
    // suggested name, which is that of the folder. The answers end there, so the checks stop at
    // the upload and make no demand on the exit status.
    auto r = setup(site + " --env production", "y\n2\nmy-site\n");
    EXPECT_TRUE(core::contains(r.out, "\n[1/10] Analyze the project\nStatic website app.\n"));
    EXPECT_TRUE(core::contains(r.out, "? Add keelpost.yml (and .dockerignore, Dockerfile) to the project? [Y/n] "));
    EXPECT_TRUE(core::contains(
        r.out,
        "? Which server should run it?\n    1) fra-1 (203.0.113.10, roles worker)\n    2) fra-2 (203.0.113.11, roles worker)\n  choice [1]: "));
    EXPECT_TRUE(core::contains(r.out, "  server: fra-2 (203.0.113.11)\n"));
    // Input from a file is not echoed, so there is no line break after the prompt and the next
    // message follows on the same line.
    EXPECT_TRUE(core::contains(r.out, "? Project name [site]:   created project my-site\n"));
    EXPECT_TRUE(core::contains(r.out, "  uploaded (upload-"));
    EXPECT_FALSE(core::contains(r.out, "\33[")) << r.out;
    EXPECT_TRUE(std::filesystem::exists(site + "/keelpost.yml"));
}

// Scripts can tell the reasons for stopping apart: 1 when the user declines, 2 for a missing
// folder or an unknown option, 4 when no online worker has the given name, and 5 when the project
// name is tied to another repository.
TEST_F(SetupCommand, ExitCodes) {
    struct Case {
        std::string args, answers;
        int status;
        std::string tail;  // the end of what was printed
        // clang-format off
    } cases[] = {
        {site + " --yes --server nowhere", "", 4, "no online worker server \"nowhere\"\n"},
        {site + " --yes --server fra-1 --name taken --env production", "", 5,
         "project taken builds from https://example.com/x.git; run this in a checkout of that repository\n"},
        {tmp / "nothing-here", "", 2, ""},
        {"--bogus", "", 2, ""},
    };
    // clang-format on
    // Declined first, while the folder has no manifest yet.
    auto declined = setup(site, "n\n");
    // The cases with --yes accept the new files in this same folder, and the question is about
    // adding keelpost.yml, so it has to be declined before they run.
    EXPECT_EQ(declined.status, 1);
    EXPECT_TRUE(declined.out.ends_with("keelpost needs keelpost.yml in the repository to build it\n")) << declined.out;
    for (auto& c : cases) {
        auto r = setup(c.args, c.answers);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
        // An empty tail means that just the status is checked.
        if (!c.tail.empty()) {
            EXPECT_TRUE(r.out.ends_with(c.tail)) << r.out;
        }
    }
}

TEST_F(SetupCommand, WithoutALogin) {
    // These hide the values set by the fixture for the length of this test, and go out of scope
    // before the fixture's own members do.
    ScopedEnv noToken{"KEELPOST_TOKEN", std::nullopt};
    ScopedEnv noURL{"KEELPOST_API_URL", std::nullopt};
    auto r = setup(site, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(core::contains(r.out, "keelpost login")) << r.out;
}

}  // namespace

namespace {

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed git
// command marks the test as failed, but the test goes on with whatever text came back.
std::string gitIn(const std::string& dir, const std::vector<std::string>& args) {
    auto o = core::run({"git", args, dir, {}});
    EXPECT_TRUE(o.ok()) << "git " << core::join(args, " ") << ": " << o.text;
    return o.text;
}

// A Git project from its folder to a running deployment with a domain and its DNS record,
// every question taking its default; then a second run that finds everything in place.
struct FullRun : ::testing::Test {
    testing_support::TempDir tmp;
    ScopedEnv xdg{"XDG_CONFIG_HOME", tmp / "conf"};
    ScopedEnv home{"HOME", tmp / "home"};
    ScopedEnv noKeyring{"KEELPOST_NO_KEYRING", "1"};
    ScopedEnv noQelToken{"QEL_TOKEN", std::nullopt}, noQelURL{"QEL_API_URL", std::nullopt};
    ScopedEnv token{"KEELPOST_TOKEN", "t"};
    // The same value is listed under cloudflare in the panel data below, so the double accepts it.
    // The test later checks that it does not show up in the output.
    ScopedEnv cfToken{"KEELPOST_CLOUDFLARE_TOKEN", "cf-secret-token"};
    // Keeps the Git settings of the user and the machine out, so that signing, hooks or another
    // default branch cannot change the result. Git then finds no identity in them, so the next two
    // lines supply author and committer, which a commit needs.
    ScopedEnv noGlobal{"GIT_CONFIG_GLOBAL", "/dev/null"}, noSystem{"GIT_CONFIG_NOSYSTEM", "1"};
    ScopedEnv an{"GIT_AUTHOR_NAME", "Test"}, ae{"GIT_AUTHOR_EMAIL", "t@example.com"};
    ScopedEnv cn{"GIT_COMMITTER_NAME", "Test"}, ce{"GIT_COMMITTER_EMAIL", "t@example.com"};
    // The single server holds the worker, proxy and builder roles, so every step can use it and no
    // choice arises. Services, projects, domains and DNS records start empty, which makes the
    // first run create them and lets the second run show that they are found again.
    panelsim::Server panel{nlohmann::json::parse(R"({
      "tokens": [{"token": "t", "actor": {"name": "Ada"}}],
      "servers": [{"id": 1, "name": "fra-1", "primary_ip": "203.0.113.10", "status": "online"}],
      "agents": [{"server_id": 1, "roles": ["worker", "proxy", "builder"]}],
      "service_types": [{"type": "postgresql"}],
      "services": [],
      "registries": [{"id": 1, "name": "keelpost", "host": "registry.example.com"}],
      "projects": [],
      "domains": [],
      "build_script": ["running", "completed"],
      "cloudflare": {"tokens": ["cf-secret-token"], "zones": [{"id": "z1", "name": "example.com"}], "records": []}
    })")};
    std::unique_ptr<ScopedEnv> url, cfURL;
    std::string app = tmp.mkdir("shop");
    std::string remote = tmp / "remote.git";

    void SetUp() override {
        ASSERT_TRUE(panel.start());
        url = std::make_unique<ScopedEnv>("KEELPOST_API_URL", panel.apiURL());
        // The DNS calls go to the panel double too, under this path, so the test needs no real
        // zone and can read the resulting records from the double's state.
        cfURL = std::make_unique<ScopedEnv>("KEELPOST_CLOUDFLARE_API_URL", panel.url() + "/cloudflare/client/v4");
        // The three files are what the analysis has to go on: express makes it a Node.js app, pg
        // and the postgres address point to PostgreSQL, and the empty SESSION_SECRET is the value
        // that step 7 generates.
        tmp.write("shop/package.json",
                  R"({"name": "shop", "dependencies": {"express": "^4.19.0", "pg": "^8.11.0"}, "scripts": {"start": "node server.js"}})");
        tmp.write("shop/server.js", "require('express')().listen(process.env.PORT);\n");
        tmp.write("shop/.env.example", "DATABASE_URL=postgres://localhost/shop\nSESSION_SECRET=\n");
        // A bare repository on disk acts as the remote, so pushing needs no network. The branch is
        // named here and in the project, because Git's default branch name can differ between
        // machines.
        gitIn(tmp.path(), {"init", "--quiet", "--bare", "-b", "main", remote});
        gitIn(app, {"init", "--quiet", "-b", "main"});
        gitIn(app, {"add", "-A"});
        gitIn(app, {"commit", "--quiet", "-m", "First"});
        gitIn(app, {"remote", "add", "origin", remote});
        // Leaves the project committed and level with its remote before the program first sees it.
        gitIn(app, {"push", "--quiet", "-u", "origin", "main"});
    }
};

// The heading brings its own line breaks: step(9, "Domain") gives an empty line, then "[9/10]
// Domain" and a line end, so the expected text can go straight on with the step's output.
std::string step(int n, const char* title) { return "\n[" + std::to_string(n) + "/10] " + title + "\n"; }

// Image digests differ from run to run.
std::string digestless(std::string text) {
    // Static, so the pattern is compiled once. It takes exactly 64 lower-case hex digits, so a
    // digest that is cut short stays in the text and fails the comparison.
    static const std::regex digest("sha256:[0-9a-f]{64}");
    return std::regex_replace(text, digest, "sha256:DIGEST");
}

// Both runs must end with this same text, whether the image was built or found already built.
const std::string done =
    "\n  deployed.\n\n  Your app: https://shop.example.com\n  (TLS certificates are issued once DNS points to the server; this "
    "can take a few minutes.)\n";

TEST_F(FullRun, FromFolderToDeploymentAndAgain) {
    // The domain is typed partly in capitals, while the expected output has shop.example.com
    // throughout, so this also checks that it is turned into lower case.
    auto first = testing_support::keelpost("project setup " + app + " --env production --domain SHOP.example.com --yes", true);
    ASSERT_EQ(first.status, 0) << first.out;
    std::string head = gitIn(app, {"rev-parse", "HEAD"});
    // The builder fetches the commit from Git, so the remote's main must be at the commit that the
    // run left at the tip of the local branch.
    EXPECT_EQ(gitIn(remote, {"rev-parse", "main"}), head);
    // Expected in the first run only: it announces the record and then sets it, where the second
    // run reports that the name already points to the server.
    const std::string dns = "  will create A shop.example.com → 203.0.113.10 (DNS only)\n  DNS shop.example.com → 203.0.113.10 set\n";
    // The whole output is compared as one string, so an extra, missing or reordered line fails
    // too. Commits appear cut to their first 12 characters, which is why head is shortened.
    EXPECT_EQ(digestless(first.out),
              step(1, "Analyze the project") + "Node.js (express) app. Needs PostgreSQL.\n" +
                  "  added .dockerignore\n  added Dockerfile\n  added keelpost.yml\n" + step(2, "Check the Git repository") + "  " +
                  remote + " @ " + head.substr(0, 12) + "\n" + step(3, "Choose the server") + "  server: fra-1 (203.0.113.10)\n" +
                  step(4, "Project and environment") + "  created project shop\n  created environment production (production)\n" +
                  step(5, "Upload the project") + "  not needed: the builder fetches the commit from Git\n" +
                  step(6, "Databases and caches") + "  postgresql: dedicated instance for shop/production (binding db)\n" +
                  step(7, "Secrets") + "  SESSION_SECRET: generated (nobody sees the value)\n" + step(8, "Deployment config") +
                  "  app listens on 127.0.0.1:8000 on fra-1; image registry.example.com/shop/app\n" + step(9, "Domain") +
                  "  shop.example.com → shop/production (127.0.0.1:8000)\n" + dns + step(10, "Build and deploy") + "  building " +
                  head.substr(0, 12) + " … (follow the log in the panel: Projects → shop)\n" +
                  ".  built registry.example.com/shop/app@sha256:DIGEST\n" + done);
    EXPECT_FALSE(core::contains(first.out, "cf-secret-token"));

    auto second = testing_support::keelpost("project setup " + app + " --env production --domain shop.example.com --yes", true);
    // Folder and panel are unchanged since the first run, so each step has to recognise what is
    // there: "created" becomes "using", "generated" becomes "already set", and the finished image
    // is deployed without a new build.
    ASSERT_EQ(second.status, 0) << second.out;
    std::string commit = gitIn(app, {"rev-parse", "HEAD"}).substr(0, 12);
    EXPECT_EQ(digestless(second.out), step(1, "Analyze the project") + "Uses the project's keelpost.yml.\n" +
                                          step(2, "Check the Git repository") + "  " + remote + " @ " + commit + "\n" +
                                          step(3, "Choose the server") + "  server: fra-1 (203.0.113.10)\n" +
                                          step(4, "Project and environment") + "  using project shop\n  using environment production\n" +
                                          step(5, "Upload the project") + "  not needed: the builder fetches the commit from Git\n" +
                                          step(6, "Databases and caches") + "  postgresql: already connected (binding db)\n" +
                                          step(7, "Secrets") + "  SESSION_SECRET: already set\n" + step(8, "Deployment config") +
                                          "  app listens on 127.0.0.1:8000 on fra-1; image registry.example.com/shop/app\n" +
                                          step(9, "Domain") + "  shop.example.com → shop/production (127.0.0.1:8000)\n" +
                                          "  DNS shop.example.com already points to 203.0.113.10\n" + step(10, "Build and deploy") +
                                          "  this commit is already built; deploying registry.example.com/shop/app@sha256:DIGEST\n" + done);
    // For scripts: the result alone on the output, the progress on the error stream.
    auto json = testing_support::keelpost("project setup " + app + " --env production --domain shop.example.com --yes --json");
    ASSERT_EQ(json.status, 0) << json.out;
    // Here the commit is given in full, not cut to 12 characters as in the progress lines. The
    // value of uploaded is false because the builder fetches from Git.
    EXPECT_EQ(nlohmann::json::parse(json.out), (nlohmann::json{{"project", "shop"},
                                                               {"environment", "production"},
                                                               {"server", "fra-1"},
                                                               {"commit", gitIn(app, {"rev-parse", "HEAD"})},
                                                               {"uploaded", false},
                                                               {"port", 8000},
                                                               {"domains", {"shop.example.com"}},
                                                               {"deployed", true},
                                                               {"url", "https://shop.example.com"}}));

    // One A record, made by the first run.
    auto records = panel.state()["cloudflare"]["records"];
    // Read from the double's own state, not from what the program printed. Three runs have passed
    // by now, so a second record would mean that a later run did not recognise the first one.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["content"], "203.0.113.10");
    EXPECT_EQ(records[0]["comment"], "keelpost");
}

}  // namespace
