// Steps 1 to 5 against the panel double, with real Git and a bare remote on disk.

#include <gtest/gtest.h>
#include <httplib.h>
#include <zip.h>

#include <filesystem>

#include "commands/setup.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "setup_fixture.hpp"
#include "tempdir.hpp"

using commands::Value;
using testing_support::ScopedEnv;
using testing_support::SetupHarness;
using testing_support::TempDir;

namespace {

// Drives the first five steps, one at a time and in one run, with the real git program on a small
// Express app in a temporary folder. scenario() seeds the panel so that just fra-1 and fra-2 can
// be chosen: ams-1 is offline, old has a revoked agent and bare has no agent. The Steps fixture
// starts that panel and writes the app, and gitInit() turns the folder into a repository where a
// test needs a commit. harness() gives a fresh run state each time, while the folder and the
// panel's state carry over between harnesses within a test.
nlohmann::json scenario() {
    return nlohmann::json::parse(R"({
      "tokens": [{"token": "t", "actor": {"name": "Ada"}}],
      "servers": [
        {"id": 1, "name": "fra-1", "primary_ip": "203.0.113.10", "status": "online"},
        {"id": 2, "name": "fra-2", "primary_ip": "203.0.113.11", "status": "online"},
        {"id": 3, "name": "ams-1", "primary_ip": "198.51.100.7", "status": "offline"},
        {"id": 4, "name": "old", "primary_ip": "198.51.100.8", "status": "online"},
        {"id": 5, "name": "bare", "primary_ip": "198.51.100.9", "status": "online"}
      ],
      "agents": [
        {"id": 11, "server_id": 1, "revoked_at": null, "roles": ["worker", "proxy"]},
        {"id": 12, "server_id": 2, "roles": ["worker"]},
        {"id": 13, "server_id": 3, "revoked_at": null, "roles": ["worker"]},
        {"id": 14, "server_id": 4, "revoked_at": "2025-01-01T00:00:00Z", "roles": ["worker"]}
      ],
      "projects": [
        {"id": 31, "name": "shop", "repository_url": "https://git.example.com/ada/shop.git",
         "environments": [{"name": "production", "server_id": 1}, {"name": "preview", "server_id": null}]},
        {"id": 32, "name": "blog", "repository_url": null, "environments": []}
      ]
    })");
}

// Enough for step 1 to report "Node.js (express)". There is no keelpost.yml beside it, so the step
// has to offer to write one.
const char* packageJSON = R"({"name": "shop", "dependencies": {"express": "^4.19.0"}, "scripts": {"start": "node server.js"}})";

// A failing command marks the test as failed but does not stop it. The text comes back without a
// trailing newline, since callers compare it directly with a branch name or a commit hash.
std::string git(const std::string& dir, const std::vector<std::string>& args) {
    auto o = core::run({"git", args, dir, {}});
    EXPECT_TRUE(o.ok()) << "git " << core::join(args, " ") << ": " << o.text;
    return o.text;
}

struct Steps : ::testing::Test {
    // Declared first because the members below build their paths from it; being first, it is also
    // destroyed last, after the panel.
    TempDir tmp;
    ScopedEnv home{"HOME", tmp / "home"};
    // A temporary folder of the test's own, so the upload test can check that it ends up empty. It
    // has to exist beforehand, hence mkdir.
    ScopedEnv tmpdir{"TMPDIR", tmp.mkdir("tmp")};
    // Keeps the settings of the machine, such as commit signing or a credential helper, from
    // changing what git does here.
    ScopedEnv noGlobal{"GIT_CONFIG_GLOBAL", "/dev/null"}, noSystem{"GIT_CONFIG_NOSYSTEM", "1"};
    // With the global and system configuration shut out, git has no identity and would refuse to
    // commit. These variables supply one, both for gitInit() and for the commit the wizard makes
    // itself.
    ScopedEnv an{"GIT_AUTHOR_NAME", "Test"}, ae{"GIT_AUTHOR_EMAIL", "t@example.com"};
    ScopedEnv cn{"GIT_COMMITTER_NAME", "Test"}, ce{"GIT_COMMITTER_EMAIL", "t@example.com"};
    panelsim::Server panel{scenario()};
    std::string app = tmp.mkdir("code/shop");
    std::string remote = tmp / "remote.git";

    void SetUp() override {
        // A failing ASSERT in SetUp makes GoogleTest skip the test body, so no test runs against a
        // panel that did not start.
        ASSERT_TRUE(panel.start());
        tmp.write("code/shop/package.json", packageJSON);
        tmp.write("code/shop/server.js", "require('express')().listen(process.env.PORT);\n");
    }

    // The app as a Git repository whose origin is a bare remote, pushed when `push`.
    void gitInit(bool push = true) {
        // The remote is bare because git refuses by default to push to a branch that is checked
        // out. Both repositories name the branch "main" explicitly, so the result does not depend
        // on git's built-in default.
        git(tmp.path(), {"init", "--quiet", "--bare", "-b", "main", remote});
        git(app, {"init", "--quiet", "-b", "main"});
        git(app, {"add", "-A"});
        git(app, {"commit", "--quiet", "-m", "First"});
        git(app, {"remote", "add", "origin", remote});
        // The -u records the upstream. Without this push the branch has none, which is the state
        // GitChecks starts from.
        if (push) git(app, {"push", "--quiet", "-u", "origin", "main"});
    }

    // Returned by pointer because ps holds the addresses of out and ui inside the same harness;
    // moving the harness would leave them dangling. The script is assigned into the existing ui,
    // so its address stays valid.
    std::unique_ptr<SetupHarness> harness(std::vector<testing_support::ScriptedPrompter::Answer> answers = {}) {
        auto h = std::make_unique<SetupHarness>(panel, "t", app);
        h->ui = testing_support::ScriptedPrompter(std::move(answers));
        return h;
    }

    // Covers everything the panel has received since it started or since clearRequests(), from
    // whichever harness it came.
    std::vector<panelsim::Recorded> calls(const std::string& method) {
        std::vector<panelsim::Recorded> out;
        for (auto& r : panel.requests())
            if (r.method == method) out.push_back(r);
        return out;
    }
};

std::string header(int n, const char* title) { return "\n\33[1m[" + std::to_string(n) + "/10] " + title + "\33[0m\n"; }

TEST_F(Steps, GitModeThroughStepFive) {
    gitInit();
    // Yes to adding the files, yes to committing and pushing, then index 1, which is fra-2. The
    // project and environment names come from the options, so they use up no answers.
    auto h = harness({true, true, int64_t(1)});
    h->ps.opts.name = "shop-app";
    h->ps.opts.env = "prod";
    auto r = h->ps.run(5);
    ASSERT_TRUE(r) << r.error().text() << "\n" << h->out.text();
    // Read after the run, because the run adds a commit of its own; before it, HEAD would still be
    // "First".
    std::string head = git(app, {"rev-parse", "HEAD"});

    // Step 2 shows the first 12 characters of the commit that step 1 has just made. The
    // environment "prod" is given the kind production.
    EXPECT_EQ(h->out.text(), header(1, "Analyze the project") +
                                 "Node.js (express) app.\n  added .dockerignore\n  added Dockerfile\n  added keelpost.yml\n" +
                                 header(2, "Check the Git repository") + "  " + remote + " @ " + head.substr(0, 12) + "\n" +
                                 header(3, "Choose the server") + "  server: fra-2 (203.0.113.11)\n" +
                                 header(4, "Project and environment") +
                                 "  created project shop-app\n  created environment prod (production)\n" + header(5, "Upload the project") +
                                 "  not needed: the builder fetches the commit from Git\n");
    ASSERT_EQ(h->ui.asked.size(), 3u);
    EXPECT_EQ(h->ui.asked[0].question, "Add keelpost.yml (and .dockerignore, Dockerfile) to the project?");
    EXPECT_EQ(h->ui.asked[1].question, "Commit and push them now?");
    EXPECT_EQ(h->ui.asked[2].question, "Which server should run it?");
    EXPECT_EQ(h->ui.asked[2].options,
              (std::vector<std::string>{"fra-1 (203.0.113.10, roles worker,proxy)", "fra-2 (203.0.113.11, roles worker)"}));
    // fra-2 has the worker role without proxy, so it is not an edge.
    EXPECT_FALSE(h->ps.edge);

    // The commit with the generated files really reached the remote, and it is what is built.
    EXPECT_EQ(git(remote, {"rev-parse", "main"}), head);
    EXPECT_EQ(git(app, {"log", "-1", "--format=%s"}), "Add Keelpost deployment config");
    // The run has to carry the new commit: the older one lacks the manifest and the Dockerfile the
    // build needs.
    EXPECT_EQ(h->ps.commit, head);
    EXPECT_EQ(h->ps.repo, remote);

    auto posts = calls("POST");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].path, "/api/v1/projects");
    EXPECT_EQ(Value::parse(posts[0].body), (Value{{"name", "shop-app"}, {"repository_url", remote}}));
    EXPECT_EQ(posts[1].path, "/api/v1/projects/shop-app/environments");
    // The number 2 is fra-2's id, not the index 1 that was given as the answer.
    EXPECT_EQ(Value::parse(posts[1].body), (Value{{"kind", "production"}, {"name", "prod"}, {"server_id", 2}}));
}

TEST_F(Steps, AnalyzeWithManifestWritesNothing) {
    tmp.write(
        "code/shop/keelpost.yml",
        "# Keelpost\n# x\n# y\nversion: 1\npath: .\nstack: node\nframework: express\nbuild:\n    context: .\n    dockerfile: Dockerfile\n"
        "web:\n    service: web\n    port: 3000\n    health_path: /\n    timeout_seconds: 60\nprofile: web\ncompose: |\n    services:\n      web:\n        build: .\n");
    auto h = harness();
    ASSERT_TRUE(h->ps.analyze()) << h->out.text();
    EXPECT_TRUE(h->ui.asked.empty());
    // The manifest names a Dockerfile that is not in the folder; even so, an existing manifest
    // means that nothing is generated.
    EXPECT_FALSE(std::filesystem::exists(app + "/Dockerfile"));
}

TEST_F(Steps, AnalyzeRefusals) {
    // Declining the manifest ends the run; the folder is left as it was.
    auto h = harness({false});
    auto r = h->ps.analyze();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "keelpost needs keelpost.yml in the repository to build it");
    // Declining gives the general code 1, whereas the unusable folder below gives 2.
    EXPECT_EQ(commands::exitCode(r.error()), 1);
    EXPECT_FALSE(std::filesystem::exists(app + "/keelpost.yml"));

    // A folder that is gone is unusable: exit code 2 with the analysis's text.
    auto gone = harness();
    gone->ps.dir = tmp / "code/vanished";
    r = gone->ps.analyze();
    ASSERT_FALSE(r);
    EXPECT_EQ(commands::exitCode(r.error()), 2);
    EXPECT_TRUE(core::contains(r.error().text(), "not a folder")) << r.error().text();
}

TEST_F(Steps, AnalyzeLeavesTheUsersFilesAndNeverCommitsInUploadMode) {
    tmp.write("code/shop/.dockerignore", "mine\n");
    auto h = harness({true});
    // The folder is not a Git repository in this test, and upload mode has to manage without one.
    h->ps.upload = true;
    ASSERT_TRUE(h->ps.analyze());
    EXPECT_TRUE(core::contains(h->out.text(), "  added Dockerfile\n  added keelpost.yml\n")) << h->out.text();
    EXPECT_EQ(h->ui.asked.size(), 1u);  // no commit question
    // The user's own file keeps its content; only the two missing files are added.
    EXPECT_EQ(testing_support::readAll(app + "/.dockerignore"), "mine\n");
}

TEST_F(Steps, GitChecks) {
    gitInit(false);
    // Not pushed yet (no upstream): declining ends with exit code 1.
    auto h = harness({false});
    auto r = h->ps.git();
    ASSERT_FALSE(r);
    // The push is required because the builder fetches from the remote and could not find a commit
    // that exists only locally.
    EXPECT_EQ(r.error().text(), "push the commit first: the builder fetches it from the repository");
    EXPECT_EQ(commands::exitCode(r.error()), 1);

    // Accepting pushes and sets the upstream; a tracked change gives the note, an untracked file does not.
    tmp.write("code/shop/server.js", "changed\n");
    tmp.write("code/shop/new.txt", "untracked\n");
    auto yes = harness({true});
    ASSERT_TRUE(yes->ps.git()) << yes->out.text();
    EXPECT_TRUE(core::contains(yes->out.text(), "  note: you have uncommitted changes; Keelpost deploys the last commit only.\n"));
    // "@{u}" resolves only when the branch has an upstream, so this shows that the wizard's push
    // set one.
    EXPECT_EQ(git(app, {"rev-parse", "--abbrev-ref", "@{u}"}), "origin/main");

    // Pushed now: no question at all.
    git(app, {"checkout", "--quiet", "--", "server.js"});
    auto again = harness();
    ASSERT_TRUE(again->ps.git());
    EXPECT_TRUE(again->ui.asked.empty());
    // new.txt is still lying there untracked while server.js has been restored. That makes this
    // the check that an untracked file alone does not bring up the note.
    EXPECT_FALSE(core::contains(again->out.text(), "note:"));
}

TEST_F(Steps, GitWithoutCommitsOrOrigin) {
    git(app, {"init", "--quiet", "-b", "main"});
    auto h = harness();
    auto r = h->ps.git();
    ASSERT_FALSE(r);
    // The repository has neither a remote nor a commit at this point, so this also fixes the
    // order: the missing origin is reported first.
    EXPECT_EQ(r.error().text(), "this folder is not a Git repository with an origin remote; push it to GitHub/GitLab first");
    EXPECT_EQ(commands::exitCode(r.error()), 2);

    git(app, {"remote", "add", "origin", remote});
    // The temporary harness is gone after this line; r holds its own error and can still be read.
    r = harness()->ps.git();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "the repository has no commits yet");
    EXPECT_EQ(commands::exitCode(r.error()), 2);
}

// A remote that wants a password must fail at once: nobody can type it.
TEST_F(Steps, PushThatNeedsALoginFailsAtOnce) {
    httplib::Server server;
    // Answering 401 with a Basic challenge makes git want a user name and password. If it were
    // allowed to prompt for them, the test would hang here.
    server.Get(".*", [](const httplib::Request&, httplib::Response& res) {
        res.status = 401;
        res.set_header("WWW-Authenticate", "Basic realm=\"git\"");
    });
    // Binding on this thread makes the port known before the listener thread starts, so the
    // remote's URL can be built from it.
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread t([&] { server.listen_after_bind(); });
    gitInit(false);
    // The origin is redirected after gitInit(false). The branch has no upstream yet, so step 2
    // offers the push, and that push then goes to the HTTP server.
    git(app, {"remote", "set-url", "origin", "http://127.0.0.1:" + std::to_string(port) + "/shop.git"});
    auto h = harness({true});
    auto r = h->ps.git();
    // Stopped and joined before the assertions, since an ASSERT that returned early would destroy
    // a joinable thread and terminate the program.
    server.stop();
    t.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("git push: ")) << r.error().text();
}

TEST_F(Steps, ChooseServer) {
    struct Case {
        const char* named;
        const char* want;  // the chosen server, or the error
        int code;
    } cases[] = {
        {"fra-2", "fra-2", 0},
        {"ams-1", "no online worker server \"ams-1\"", 4},  // offline
        {"old", "no online worker server \"old\"", 4},      // its agent was revoked
        {"bare", "no online worker server \"bare\"", 4},    // no agent at all
        {"1", "no online worker server \"1\"", 4},          // a numeric id is not a name
    };
    // A code of 0 marks a row that should succeed; then want is the server's name, otherwise it is
    // the error text.
    for (auto& c : cases) {
        auto h = harness();
        h->ps.opts.server = c.named;
        auto r = h->ps.chooseServer();
        if (c.code == 0) {
            ASSERT_TRUE(r) << c.named;
            EXPECT_EQ(commands::fieldText(h->ps.server, "name"), c.want);
        } else {
            ASSERT_FALSE(r) << c.named;
            EXPECT_EQ(r.error().text(), c.want);
            EXPECT_EQ(commands::exitCode(r.error()), c.code);
        }
        // A server given by name settles the matter: if it does not qualify, the step fails
        // instead of falling back to a question.
        EXPECT_TRUE(h->ui.asked.empty());
    }

    // With two eligible servers the first is the default; the proxy role makes it an edge.
    auto h = harness();
    ASSERT_TRUE(h->ps.chooseServer());
    EXPECT_EQ(h->ui.asked.at(0).def, "0");
    // fra-1's agent has the proxy role next to worker, unlike fra-2's.
    EXPECT_TRUE(h->ps.edge);
    EXPECT_EQ(h->out.text(), "  server: fra-1 (203.0.113.10)\n");

    // One eligible server is taken without a question; none ends the run.
    panel.update([](nlohmann::json& s) { s["agents"][1]["roles"] = {"builder"}; });
    // The change above took the worker role from fra-2's agent, so fra-1 is the only one left to
    // choose.
    auto one = harness();
    ASSERT_TRUE(one->ps.chooseServer());
    EXPECT_TRUE(one->ui.asked.empty());
    // The panel keeps the earlier change, so revoking fra-1's agent now leaves no server that
    // qualifies.
    panel.update([](nlohmann::json& s) { s["agents"][0]["revoked_at"] = "2025-02-01T00:00:00Z"; });
    auto none = harness();
    auto r = none->ps.chooseServer();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "no online server with the worker role; add one in the panel (Servers → Add server)");
    // The general code 1, not the 4 used above for a name that was asked for and not found.
    EXPECT_EQ(commands::exitCode(r.error()), 1);
}

TEST_F(Steps, PanelFaultsEndTheStepWithOneLine) {
    httplib::Server html;
    html.Get(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("<html>proxy</html>", "text/html"); });
    int port = html.bind_to_any_port("127.0.0.1");
    std::thread t([&] { html.listen_after_bind(); });
    auto h = harness();
    h->ps.api = testing_support::apiFor(panel, "t");
    h->ps.api = std::make_shared<const mcpserver::API>(
        mcpserver::API{"http://127.0.0.1:" + std::to_string(port) + "/api/v1", "t", nullptr, "test/0"});
    // The reply has status 200 but holds HTML, as a proxy in front of the panel might send. The
    // step has to notice this from the content, and the error below does not repeat the page.
    auto r = h->ps.chooseServer();
    html.stop();
    t.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "the API returned a non-JSON response");

    // Nothing listens any more: the transport's own error.
    r = h->ps.chooseServer();
    ASSERT_FALSE(r);
    EXPECT_TRUE(core::contains(r.error().text(), "127.0.0.1:" + std::to_string(port))) << r.error().text();
}

TEST_F(Steps, ProjectAndEnvironment) {
    struct Case {
        const char* name;
        bool upload;
        const char* env;
        const char* out;      // what the step writes, or
        const char* failure;  // its error (exit code 5)
        // clang-format off
    } cases[] = {
        {"shop", false, "production", "  using project shop\n  using environment production\n", nullptr},
        {"shop", false, "preview", "  using project shop\n  using environment preview\n", nullptr},
        {"shop", false, "Production", "  using project shop\n  created environment Production (staging)\n", nullptr},
        {"blog", true, "prod", "  using project blog\n  created environment prod (production)\n", nullptr},
        {"shop", true, "production", nullptr, "project shop builds from https://git.example.com/ada/shop.git; run this in a checkout of that repository"},
        {"blog", false, "production", nullptr, "project blog is deployed from uploaded zips; use another project name for the Git version"},
    };
    // clang-format on
    for (auto& c : cases) {
        // The run state is new for each row but the panel is not, so environments created by
        // earlier rows are still there.
        auto h = harness();
        // The shop's "production" runs on server 1 and therefore fits this choice. Its "preview"
        // has no server recorded and is accepted as well.
        h->ps.server = {{"id", 1}, {"name", "fra-1"}};
        h->ps.upload = c.upload;
        // Not the address the panel has stored for shop, yet the Git rows with that project
        // succeed: a differing address alone does not stop the run.
        h->ps.repo = "git@example.com:ada/shop.git";
        h->ps.opts.name = c.name;
        h->ps.opts.env = c.env;
        auto r = h->ps.projectAndEnv();
        if (c.out) {
            ASSERT_TRUE(r) << c.name << " " << c.env << ": " << r.error().text();
            // Names are compared with their case, so "Production" is created beside the existing
            // "production". It also gets the kind staging, while "prod" becomes production.
            EXPECT_EQ(h->out.text(), c.out);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), c.failure);
            // Code 5 stands for a conflict between this run's mode and how the project is already
            // deployed: a project with a repository URL refuses uploads, and one without refuses
            // Git.
            EXPECT_EQ(commands::exitCode(r.error()), 5);
        }
    }

    // The environment runs on another server than the one chosen.
    auto h = harness();
    // The shop's production environment is on server 1, so choosing server 2 has to be refused
    // instead of moving it.
    h->ps.server = {{"id", 2}, {"name", "fra-2"}};
    h->ps.repo = "x";
    h->ps.opts.name = "shop";
    h->ps.opts.env = "production";
    auto r = h->ps.projectAndEnv();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "environment production already runs on another server; choose that server or another environment name");

    // Asked: the name defaults to the folder's slug, the environment to production.
    auto asked = harness();
    asked->ps.server = {{"id", 1}};
    asked->ps.repo = "x";
    ASSERT_TRUE(asked->ps.projectAndEnv()) << asked->out.text();
    EXPECT_EQ(asked->ui.asked.at(0).question, "Project name");
    // The default comes from the folder code/shop. The panel already has a project of that name,
    // so accepting both defaults reuses what exists.
    EXPECT_EQ(asked->ui.asked.at(0).def, "shop");
    EXPECT_EQ(asked->ui.asked.at(1).def, "production");
    EXPECT_EQ(asked->ps.project, "shop");
}

TEST_F(Steps, ProjectCreatedWithoutURLInUploadMode) {
    auto h = harness();
    // An id that is a string must reach the request unchanged, so the step may not assume that ids
    // are numbers.
    h->ps.server = {{"id", "srv-a"}};
    h->ps.upload = true;
    h->ps.opts.name = "notes";
    h->ps.opts.env = "staging";
    ASSERT_TRUE(h->ps.projectAndEnv()) << h->out.text();
    auto posts = calls("POST");
    ASSERT_EQ(posts.size(), 2u);
    // The repository_url key is left out altogether, not sent as null or empty; the later check
    // for "uploaded zips" rests on a project having no URL.
    EXPECT_EQ(Value::parse(posts[0].body), (Value{{"name", "notes"}}));
    EXPECT_EQ(Value::parse(posts[1].body), (Value{{"kind", "staging"}, {"name", "staging"}, {"server_id", "srv-a"}}));
}

// The folder goes up as a zip; the archive the panel received holds the project's files.
TEST_F(Steps, UploadSendsTheFolder) {
    // This file and the dependency folder below are there to be left out of the archive.
    tmp.write("code/shop/.env", "SECRET=1\n");
    tmp.write("code/shop/node_modules/x/index.js", "x\n");
    auto h = harness();
    h->ps.upload = true;
    h->ps.project = "blog";
    ASSERT_TRUE(h->ps.uploadSource()) << h->out.text();
    auto text = h->out.text();
    // The app is far smaller than a tenth of a megabyte, so the size rounds to 0.0.
    EXPECT_TRUE(text.starts_with("  uploading 0.0 MB …\n  uploaded (upload-")) << text;
    // In upload mode this identifier takes the place of the Git commit hash in the run's state.
    EXPECT_EQ(h->ps.commit.substr(0, 7), "upload-");

    auto posts = calls("POST");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].path, "/api/v1/projects/blog/uploads");
    ASSERT_EQ(posts[0].parts.size(), 1u);
    EXPECT_EQ(posts[0].parts[0].name, "file");
    // The archive is named after the app's folder, not after the project "blog".
    EXPECT_EQ(posts[0].parts[0].filename, "shop.zip");
    const std::string& zipped = posts[0].parts[0].content;
    zip_error_t err;
    // The 0 tells libzip not to free the buffer. It belongs to posts, which has to stay alive
    // until the archive is closed.
    zip_source_t* src = zip_source_buffer_create(zipped.data(), zipped.size(), 0, &err);
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
    ASSERT_TRUE(z);
    std::vector<std::string> names;
    // The names are copied into strings because libzip owns the text it returns, and it is gone
    // after zip_close.
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); i++) names.push_back(zip_get_name(z, i, 0));
    zip_close(z);
    // The entries sit at the top level with no "shop/" in front, and neither .env nor anything
    // from node_modules is among them.
    EXPECT_EQ(names, (std::vector<std::string>{"package.json", "server.js"}));
    // The temporary archive is gone.
    EXPECT_TRUE(std::filesystem::is_empty(tmp / "tmp"));

    // In Git mode nothing is packed or sent.
    panel.clearRequests();
    // upload is left at its default here, which is Git mode.
    auto gitMode = harness();
    ASSERT_TRUE(gitMode->ps.uploadSource());
    EXPECT_EQ(gitMode->out.text(), "  not needed: the builder fetches the commit from Git\n");
    EXPECT_TRUE(panel.requests().empty());
}

}  // namespace
