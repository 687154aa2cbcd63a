#include "core/process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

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
    auto out = core::run({"sh", {"-c", "pwd; echo $KEELPOST_TEST_VAR; env | grep -c ^KEELPOST_TEST_VAR="}, "/tmp",
                          {"KEELPOST_TEST_VAR=override"}});
    EXPECT_EQ(out.text, "/tmp\noverride\n1");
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

}  // namespace
