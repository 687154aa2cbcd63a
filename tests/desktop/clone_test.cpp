// Cloning with the real git: HTTPS addresses reach a local HTTP server through Git's proxy
// setting, and a stand-in `ssh` first on the search path either refuses like a server without
// the user's key or serves the repository from a local bare copy.

#include "desktop/clone.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "core/files.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "desktop/app.hpp"
#include "desktop/patterns.hpp"
#include "fake_context.hpp"
#include "tempdir.hpp"

using shell::json;
using testing_support::readAll;
using testing_support::ScopedEnv;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

std::string noLogin(const std::string& host, const std::string& tried, const std::string& page, const std::string& https) {
    return "this computer has no Git login for " + host + " (tried " + tried + "). Either add your SSH key to your " + host + " account (" +
           page + "), or sign in once over HTTPS in a terminal (git clone " + https + ") so Git remembers it";
}

TEST(CloneHost, HostAndKeysPage) {
    struct Case {
        std::string https, ssh, host, page;
    };
    // clang-format off
    std::vector<Case> cases = {
        {"https://github.com/acme/shop.git", "git@github.com:acme/shop.git", "github.com",
         "https://github.com/settings/keys"},
        {"https://ci:secret@gitlab.example.com:8443/acme/shop.git", "", "gitlab.example.com:8443",
         "https://gitlab.example.com:8443/-/user_settings/ssh_keys"},
        {"", "git@code.example.com:acme/shop.git", "code.example.com", "its SSH keys settings"},
        {"", "git@code.example.com", "code.example.com", "its SSH keys settings"},
        {"", "ssh://git@code.example.com:2222/acme/shop.git", "code.example.com:2222", "its SSH keys settings"},
        {"https:///acme/shop.git", "git@mygithub.example:acme/shop.git", "mygithub.example",
         "https://github.com/settings/keys"},
        {"", "", "the Git host", "its SSH keys settings"},
    };
    // clang-format on
    for (auto& c : cases) {
        EXPECT_EQ(desktop::gitHost(c.https, c.ssh), c.host) << c.https << " " << c.ssh;
        EXPECT_EQ(desktop::sshKeysPage(c.host), c.page) << c.host;
    }
}

struct Clone : ::testing::Test {
    TempDir tmp;
    std::string realGit = core::lookPath("git");
    ScopedEnv xdg{"XDG_CONFIG_HOME", tmp / "conf"};
    ScopedEnv home{"HOME", tmp.mkdir("home")};
    ScopedEnv path{"PATH", tmp.mkdir("bin") + ":" + std::getenv("PATH")};
    ScopedEnv noSystem{"GIT_CONFIG_NOSYSTEM", "1"}, noGlobal{"GIT_CONFIG_GLOBAL", std::nullopt};
    ScopedEnv noProxy{"no_proxy", std::nullopt}, noProxyUpper{"NO_PROXY", std::nullopt};
    ScopedEnv an{"GIT_AUTHOR_NAME", "Test"}, ae{"GIT_AUTHOR_EMAIL", "test@example.com"};
    ScopedEnv cn{"GIT_COMMITTER_NAME", "Test"}, ce{"GIT_COMMITTER_EMAIL", "test@example.com"};
    // Fixed dates give fixed object names, so no run can print a hash that happens to hold "401".
    ScopedEnv ad{"GIT_AUTHOR_DATE", "2024-01-01T00:00:00Z"}, cd{"GIT_COMMITTER_DATE", "2024-01-01T00:00:00Z"};
    FakeContext ctx;
    desktop::App app;
    shell::Methods methods;
    std::string srv = tmp.mkdir("srv");
    std::string cloneDir = tmp / "home/Keelpost";
    std::string sshLog = tmp / "ssh.log";

    const std::string https = "https://github.example.test/acme/shop.git";
    const std::string ssh = "git@github.example.test:acme/shop.git";

    httplib::Server http;
    std::thread serving;
    std::mutex m;
    std::vector<std::string> requests;  // "host/path" as asked through the proxy
    bool httpsLocked = false;           // every HTTPS request is answered 401

    void SetUp() override {
        http.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::string url = req.path.starts_with("http://") ? req.path.substr(7) : req.path;
            std::lock_guard lock(m);
            requests.push_back(url);
            if (httpsLocked) {
                res.status = 401;
                res.set_header("WWW-Authenticate", "Basic realm=\"git\"");
                return;
            }
            auto file = core::readFile(core::joinPath(srv, core::cleanPath("/" + url)));
            if (!file) {
                res.status = 404;
                res.set_content("not found", "text/plain");
                return;
            }
            res.set_content(*file, "application/octet-stream");
        });
        int port = http.bind_to_any_port("127.0.0.1");
        serving = std::thread([this] { http.listen_after_bind(); });
        while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

        tmp.write("home/.gitconfig",
                  "[url \"http://\"]\n\tinsteadOf = https://\n[http]\n\tproxy = http://127.0.0.1:" + std::to_string(port) + "\n");
        std::string script = R"sh(#!/bin/sh
printf '%s\n' "$*" >> '@LOG@'
prev=; dest=
for a; do dest=$prev; prev=$a; done
if [ "$(cat '@MODE@')" != serve ]; then
  echo "$dest: Permission denied (publickey)." >&2
  exit 255
fi
cd '@SRV@'/"${dest#*@}" && exec sh -c "$prev"
)sh";
        for (auto [from, to] : {std::pair{"@LOG@", sshLog}, {"@MODE@", tmp / "ssh-mode"}, {"@SRV@", srv}})
            script.replace(script.find(from), std::string_view(from).size(), to);
        std::string standIn = tmp.write("bin/ssh", script);
        chmod(standIn.c_str(), 0755);
        sshServes(false);
    }
    void TearDown() override {
        http.stop();
        serving.join();
    }

    // Starts the application on a configuration remembering `cloneVia` (a JSON object).
    void start(const std::string& cloneVia = "{}") {
        tmp.write("conf/keelpost-desktop/config.json", R"({"folders": null, "clone_dir": "", "clone_via": )" + cloneVia + "}");
        app.bindTo(methods);
        app.startup(ctx);
    }
    void sshServes(bool serve) { tmp.write("ssh-mode", serve ? "serve" : "deny"); }
    void lockHttps(bool locked) {
        std::lock_guard lock(m);
        httpsLocked = locked;
    }
    size_t httpRequests() {
        std::lock_guard lock(m);
        return requests.size();
    }
    std::vector<std::string> sshCalls() {
        std::string text = readAll(sshLog);
        if (text.empty()) return {};
        return core::split(core::trim(text), "\n");
    }
    std::map<std::string, std::string> savedVia() { return desktop::decodeConfig(readAll(desktop::configPath())).CloneVia; }

    void run(const std::string& dir, const std::vector<std::string>& args) {
        auto out = desktop::git(dir, args);
        ASSERT_TRUE(out.ok()) << core::join(args, " ") << ": " << out.text;
    }
    // A bare repository at srv/<where> that both transports can serve: a Node.js project.
    void repository(const std::string& where, const std::string& bigFile = "") {
        std::string work = tmp.mkdir("src-" + std::to_string(std::random_device()()));
        tmp.write(core::baseName(work) + "/package.json", "{\"name\": \"shop\"}\n");
        if (!bigFile.empty()) tmp.write(core::baseName(work) + "/big.bin", bigFile);
        run(work, {"init", "--quiet", "-b", "main"});
        run(work, {"add", "-A"});
        run(work, {"commit", "--quiet", "-m", "first"});
        run(tmp.path(), {"clone", "--quiet", "--bare", work, srv + "/" + where});
        run(srv + "/" + where, {"update-server-info"});
    }
};

TEST_F(Clone, RefusedBeforeAnythingRuns) {
    start();
    repository("github.example.test/acme/shop.git");
    sshServes(true);
    std::string pwned = tmp / "pwned";
    struct Case {
        std::string https, ssh, name, error;
    };
    std::vector<Case> cases = {
        {https, ssh, ".hidden", "invalid folder name"},
        {https, ssh, "..", "invalid folder name"},
        {https, ssh, "a/b", "invalid folder name"},
        {https, ssh, "../escape", "invalid folder name"},
        {https, ssh, "a b", "invalid folder name"},
        {https, ssh, "", "invalid folder name"},
        {https, ssh, "-x", "invalid folder name"},
        {https, ssh, "shop\n", "invalid folder name"},
        {"http://github.example.test/acme/shop.git", ssh, "shop", "only https:// addresses"},
        {"HTTPS://github.example.test/acme/shop.git", "", "shop", "only https:// addresses"},
        {"ext::sh -c touch% " + pwned, "", "shop", "only https:// addresses"},
        {"file://" + srv + "/github.example.test/acme/shop.git", "", "shop", "only https:// addresses"},
        {https, "-oProxyCommand=touch " + pwned, "shop", "bad SSH address"},
        {"", "git@-oProxyCommand=touch " + pwned + ":acme/shop.git", "shop", "bad SSH address"},
        {"", "ssh://-oProxyCommand=touch " + pwned + "/acme/shop.git", "shop", "bad SSH address"},
        {"", "ssh://git@-oProxyCommand=touch " + pwned + "/acme/shop.git", "shop", "bad SSH address"},
        {"", "ssh://git@github.example.test:-oProxyCommand=x/acme/shop.git", "shop", "bad SSH address"},
        {"", "git@github.example.test", "shop", "bad SSH address"},
        {"", "git@../../srv/github.example.test/acme:shop.git", "shop", "bad SSH address"},
        {"", "github.example.test:acme/shop.git", "shop", "bad SSH address"},
        {"", "", "shop", "no address to clone from"},
    };
    for (auto& c : cases) {
        auto r = app.Clone(c.https, c.ssh, c.name);
        ASSERT_FALSE(r) << c.name << " " << c.https << " " << c.ssh;
        EXPECT_EQ(r.error().text(), c.error) << c.name << " " << c.https << " " << c.ssh;
    }
    EXPECT_FALSE(fs::exists(cloneDir));
    EXPECT_FALSE(fs::exists(pwned));
    EXPECT_EQ(httpRequests(), 0u);
    EXPECT_TRUE(sshCalls().empty());
}

TEST_F(Clone, FirstCloneGoesOverHttpsAndShowsInProjects) {
    start();
    repository("github.example.test/acme/shop.git");
    sshServes(true);

    auto first = methods.invoke("Clone", json::array({https, ssh, "shop"}));
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(first->dump(), json({{"path", cloneDir + "/shop"}, {"via", "https"}}).dump());
    for (std::string name : {"my_site-2", "a.b"}) {
        auto r = app.Clone(https, ssh, name);
        ASSERT_TRUE(r) << name << ": " << r.error().text();
        EXPECT_EQ(r->Via, "https");
        EXPECT_TRUE(fs::exists(cloneDir + "/" + name + "/package.json")) << name;
    }
    EXPECT_TRUE(sshCalls().empty());
    EXPECT_EQ(savedVia(), (std::map<std::string, std::string>{{"github.example.test", "https"}}));

    auto projects = app.Projects();
    ASSERT_TRUE(projects);
    ASSERT_EQ(projects->size(), 3u);
    auto& shop = projects->back();
    EXPECT_EQ(shop.Name, "shop");
    EXPECT_EQ(shop.Root, cloneDir);
    EXPECT_EQ(shop.Kind, "node");
    EXPECT_TRUE(shop.Git);
}

TEST_F(Clone, LoginFailureFallsBackToSshAndIsRemembered) {
    start();
    repository("github.example.test/acme/shop.git");
    lockHttps(true);
    sshServes(true);

    auto viaSsh = app.Clone(https, ssh, "shop");
    ASSERT_TRUE(viaSsh) << viaSsh.error().text();
    EXPECT_EQ(viaSsh->Via, "ssh");
    EXPECT_GT(httpRequests(), 0u);
    auto calls = sshCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].ends_with("git@github.example.test git-upload-pack 'acme/shop.git'")) << calls[0];
    EXPECT_TRUE(fs::exists(cloneDir + "/shop/package.json"));
    EXPECT_EQ(savedVia(), (std::map<std::string, std::string>{{"github.example.test", "ssh"}}));

    // Remembered: SSH goes first even though HTTPS would work now.
    lockHttps(false);
    size_t asked = httpRequests();
    auto again = app.Clone(https, ssh, "shop-2");
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(again->Via, "ssh");
    EXPECT_EQ(httpRequests(), asked);

    // The key is gone: HTTPS is tried next and remembered in its place.
    sshServes(false);
    auto back = app.Clone(https, ssh, "shop-3");
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->Via, "https");
    EXPECT_EQ(sshCalls().size(), 3u);
    EXPECT_EQ(savedVia(), (std::map<std::string, std::string>{{"github.example.test", "https"}}));
}

TEST_F(Clone, NoLoginExplainsWhatToDo) {
    start(R"({"code.example.test": "ssh"})");
    lockHttps(true);
    struct Case {
        std::string https, ssh, message;
    };
    // clang-format off
    std::vector<Case> cases = {
        {https, ssh, noLogin("github.example.test", "https and ssh", "https://github.com/settings/keys", https)},
        {"https://gitlab.example.test:8443/acme/shop.git", "ssh://git@gitlab.example.test:2222/acme/shop.git",
         noLogin("gitlab.example.test:8443", "https and ssh",
                 "https://gitlab.example.test:8443/-/user_settings/ssh_keys",
                 "https://gitlab.example.test:8443/acme/shop.git")},
        {"https://code.example.test/acme/shop.git", "git@code.example.test:acme/shop.git",
         noLogin("code.example.test", "ssh and https", "its SSH keys settings",
                 "https://code.example.test/acme/shop.git")},
    };
    // clang-format on
    size_t calls = 0;
    for (auto& c : cases) {
        size_t asked = httpRequests();
        auto r = app.Clone(c.https, c.ssh, "shop");
        ASSERT_FALSE(r) << c.https;
        EXPECT_EQ(r.error().text(), c.message);
        EXPECT_GT(httpRequests(), asked) << c.https;
        EXPECT_EQ(sshCalls().size(), ++calls) << c.https;
        EXPECT_FALSE(fs::exists(cloneDir + "/shop")) << c.https;
    }
    EXPECT_EQ(savedVia(), (std::map<std::string, std::string>{{"code.example.test", "ssh"}}));
}

TEST_F(Clone, OtherFailuresStopAtOnceWithGitsText) {
    start();
    sshServes(true);
    repository("github.example.test/acme/shop.git");  // SSH would find it, were it asked

    // The "401" and "403" that Git repeats from the address and the folder are not a refused login.
    auto missing = app.Clone("https://github.example.test/acme/gone-401.git", ssh, "shop-403");
    ASSERT_FALSE(missing);
    const std::string& text = missing.error().text();
    EXPECT_NE(text.find("repository 'http://github.example.test/acme/gone-401.git/' not found"), std::string::npos) << text;
    EXPECT_TRUE(sshCalls().empty());
    EXPECT_FALSE(fs::exists(cloneDir + "/shop-403"));

    // No git at all: the reason is still one clear line.
    ScopedEnv noGit("PATH", tmp / "bin");
    auto noProgram = app.Clone(https, ssh, "shop");
    ASSERT_FALSE(noProgram);
    EXPECT_EQ(noProgram.error().text(), "exec: \"git\": executable file not found in $PATH");
    EXPECT_FALSE(fs::exists(cloneDir + "/shop"));
}

TEST_F(Clone, WriteFailureMidCloneLeavesNothing) {
    start();
    std::string big(400000, '\0');
    std::mt19937 noise(7);
    for (auto& ch : big) ch = static_cast<char>(noise());
    repository("github.example.test/acme/shop.git", big);
    sshServes(true);
    // Real git, but every file it writes is capped far below the repository's size, as on a full disk.
    std::string capped = tmp.write("bin/git", "#!/bin/sh\ntrap '' XFSZ\nulimit -f 64\nexec '" + realGit + "' \"$@\"\n");
    chmod(capped.c_str(), 0755);

    auto r = app.Clone(https, ssh, "shop");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("Failure writing output to destination"), std::string::npos) << r.error().text();
    EXPECT_TRUE(sshCalls().empty());
    EXPECT_TRUE(fs::exists(cloneDir));
    EXPECT_FALSE(fs::exists(cloneDir + "/shop"));
}

TEST_F(Clone, SomethingAtTheTargetStaysAndNoGitRuns) {
    start();
    repository("github.example.test/acme/shop.git");
    sshServes(true);
    tmp.write("home/Keelpost/shop/notes.txt", "mine");
    fs::create_symlink(tmp / "nowhere", cloneDir + "/dangling");

    for (std::string name : {"shop", "dangling"}) {
        auto r = app.Clone(https, ssh, name);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().text(), cloneDir + "/" + name + " exists already");
    }
    EXPECT_EQ(readAll(cloneDir + "/shop/notes.txt"), "mine");
    EXPECT_TRUE(fs::is_symlink(cloneDir + "/dangling"));
    EXPECT_EQ(httpRequests(), 0u);
    EXPECT_TRUE(sshCalls().empty());
}

TEST_F(Clone, CloneFolderThatCannotBeMade) {
    std::string file = tmp.write("a-file", "x");
    tmp.write("conf/keelpost-desktop/config.json", R"({"folders": null, "clone_dir": ")" + file + R"(/Keelpost"})");
    app.startup(ctx);
    repository("github.example.test/acme/shop.git");

    auto r = app.Clone(https, ssh, "shop");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "mkdir " + file + ": not a directory");
    EXPECT_EQ(httpRequests(), 0u);
}

TEST_F(Clone, ChooseCloneDir) {
    start();
    std::string before = readAll(desktop::configPath());

    ctx.nextFolder = std::string();
    auto cancelled = methods.invoke("ChooseCloneDir", json::array());
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(*cancelled, json(cloneDir));
    EXPECT_EQ(ctx.dialogTitles, std::vector<std::string>{"Where should cloned repositories go?"});

    ctx.nextFolder = std::unexpected(core::Error("no dialog here"));
    auto failed = app.ChooseCloneDir();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "no dialog here");
    EXPECT_EQ(app.CloneDir(), cloneDir);
    EXPECT_EQ(readAll(desktop::configPath()), before);

    std::string elsewhere = tmp / "elsewhere/clones";
    ctx.nextFolder = elsewhere;
    auto chosen = app.ChooseCloneDir();
    ASSERT_TRUE(chosen) << chosen.error().text();
    EXPECT_EQ(*chosen, elsewhere);
    EXPECT_EQ(app.CloneDir(), elsewhere);
    EXPECT_EQ(desktop::decodeConfig(readAll(desktop::configPath())).CloneDir, elsewhere);

    repository("github.example.test/acme/shop.git");
    auto r = app.Clone(https, ssh, "shop");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->Path, elsewhere + "/shop");
    EXPECT_TRUE(fs::exists(elsewhere + "/shop/package.json"));
}

}  // namespace
