#include "core/process.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <cstdio>

namespace {

TEST(Process, CombinedOutputInOrderAndTrimmed) {
    auto out = core::run({"sh", {"-c", "echo one; echo two >&2; echo three; echo"}, "", {}});
    EXPECT_TRUE(out.ok());
    EXPECT_EQ(out.text, "one\ntwo\nthree");
}

TEST(Process, ExitStatusAndOutputOnFailure) {
    auto out = core::run({"sh", {"-c", "echo broken >&2; exit 3"}, "", {}});
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.text, "broken");
    ASSERT_NE(out.error->detail<core::ExitStatus>(), nullptr);
    EXPECT_EQ(out.error->detail<core::ExitStatus>()->code, 3);
}

TEST(Process, ArgumentsAreNotShellText) {
    auto out = core::run({"printf", {"%s|", "a b", "$(echo no)", "'q'"}, "", {}});
    EXPECT_EQ(out.text, "a b|$(echo no)|'q'|");
}

TEST(Process, WorkingFolderAndEnvironmentOverride) {
    setenv("KEELPOST_TEST_VAR", "inherited", 1);
    auto out = core::run(
        {"sh", {"-c", "pwd; echo $KEELPOST_TEST_VAR; env | grep -c ^KEELPOST_TEST_VAR="}, "/tmp", {"KEELPOST_TEST_VAR=override"}});
    EXPECT_EQ(out.text, "/tmp\noverride\n1");
}

TEST(Process, TokensStayWithThisProgram) {
    setenv("KEELPOST_TOKEN", "panel-secret", 1);
    setenv("QEL_TOKEN", "panel-secret", 1);
    setenv("KEELPOST_CLOUDFLARE_TOKEN", "cf-secret", 1);
    auto out = core::run({"env", {}, "", {}});
    unsetenv("KEELPOST_TOKEN");
    unsetenv("QEL_TOKEN");
    unsetenv("KEELPOST_CLOUDFLARE_TOKEN");
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.text.find("secret"), std::string::npos) << out.text;
}

// A configured askpass helper would be asked for a password nobody can give; Git must fail
// at once instead.
TEST(Process, GitNeverAsksAHelper) {
    char tmpl[] = "/tmp/keelpost-askpass-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string helper = dir + "/askpass";
    {
        FILE* f = fopen(helper.c_str(), "w");
        fprintf(f, "#!/bin/sh\ntouch %s/asked\nsleep 30\n", dir.c_str());
        fclose(f);
        chmod(helper.c_str(), 0755);
    }
    setenv("GIT_ASKPASS", helper.c_str(), 1);
    setenv("SSH_ASKPASS", helper.c_str(), 1);
    auto env = core::gitEnv();
    env.push_back("GIT_CONFIG_GLOBAL=/dev/null");
    // A server that wants a login: Git would ask for the password.
    httplib::Server server;
    server.Get(".*", [](const httplib::Request&, httplib::Response& res) {
        res.status = 401;
        res.set_header("WWW-Authenticate", "Basic realm=\"git\"");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    std::string url = "http://user@127.0.0.1:" + std::to_string(port) + "/x.git";
    auto out = core::run({"git", {"-c", "core.askPass=" + helper, "ls-remote", url}, dir, env});
    server.stop();
    serving.join();
    unsetenv("GIT_ASKPASS");
    unsetenv("SSH_ASKPASS");
    EXPECT_FALSE(out.ok());
    EXPECT_FALSE(std::filesystem::exists(dir + "/asked"));
    std::filesystem::remove_all(dir);
}

TEST(Process, MissingProgram) {
    auto out = core::run({"keelpost-no-such-program", {}, "", {}});
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.text, "");
    EXPECT_EQ(out.error->text(), "exec: \"keelpost-no-such-program\": executable file not found in $PATH");
}

TEST(Process, StartDoesNotWait) {
    char tmpl[] = "/tmp/keelpost-start-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    ASSERT_TRUE(core::start({"sh", {"-c", "sleep 0.2; touch done"}, dir, {}}));
    EXPECT_FALSE(std::filesystem::exists(dir + "/done"));
    for (int i = 0; i < 100 && !std::filesystem::exists(dir + "/done"); ++i) usleep(50000);
    EXPECT_TRUE(std::filesystem::exists(dir + "/done"));
    std::filesystem::remove_all(dir);
}

// Every thread's list of the children it started.
std::string children() {
    std::string all;
    for (auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream f(task.path() / "children");
        all += std::string(std::istreambuf_iterator<char>(f), {});
    }
    return all;
}

size_t threads() {
    auto it = std::filesystem::directory_iterator("/proc/self/task");
    return static_cast<size_t>(std::distance(begin(it), end(it)));
}

TEST(Process, OneWaiterForEveryStartedProgramAndNoneLeftBehind) {
    ASSERT_TRUE(core::start({"true", {}, "", {}}));
    size_t before = threads();
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(core::start({"sleep", {"0.3"}, "", {}}));
    EXPECT_EQ(threads(), before) << "a thread per started program";
    // Ended programs are waited for: none stays behind as a zombie child.
    for (int i = 0; i < 100 && !children().empty(); ++i) usleep(50000);
    EXPECT_EQ(children(), "");
}

}  // namespace
