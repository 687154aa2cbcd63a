/*
 * Runs projectfiles::Analyze on small folders built in a TempDir and compares the error or the
 * plan it gives back. The cases cover a path that is no folder, a missing subfolder, a relative
 * path with a port, and a rejected manifest. Each test builds its own folder, so none leans on
 * files left by another.
 */
#include <gtest/gtest.h>

#include "detect/analyze.hpp"
#include "projectfiles/projectfiles.hpp"
#include "tempdir.hpp"

namespace {

using testing_support::TempDir;

TEST(ProjectAnalyze, FolderChecksAndWording) {
    TempDir tmp;
    std::string file = tmp.write("notes.txt", "x");
    std::string project = tmp.mkdir("project");
    struct Case {
        std::string dir, sub, want;
        const core::Error* cause;
    };
    for (auto& c : std::vector<Case>{
             {file, "", file + ": not a folder", &projectfiles::ErrNotAFolder},
             {tmp / "missing", "", tmp / "missing: not a folder", &projectfiles::ErrNotAFolder},
             {project, "api", project + " has no folder \"api\": path not found", &detect::ErrPathNotFound},
             {project, "a\"b\n", project + " has no folder \"a\\\"b\\n\": path not found", &detect::ErrPathNotFound},
         }) {
        // Wording and identity are checked apart: text() must match in full, with a quote and a
        // line feed shown escaped, while is() must still find the cause behind it.
        auto plan = projectfiles::Analyze(c.dir, c.sub, 0);
        ASSERT_FALSE(plan.has_value()) << c.want;
        EXPECT_EQ(plan.error().text(), c.want);
        EXPECT_TRUE(plan.error().is(*c.cause)) << c.want;
    }
}

TEST(ProjectAnalyze, RelativePathsAndThePortPassedOn) {
    TempDir tmp;
    tmp.write("app/go.mod", "module x\n");
    tmp.write("app/main.go", "package main\n");
    std::string old = std::filesystem::current_path();
    std::filesystem::current_path(tmp.path());
    auto plan = projectfiles::Analyze("app/../app", "", 8081);
    // The working directory belongs to the whole process, so it is put back before the first
    // assertion that could leave the test.
    std::filesystem::current_path(old);
    ASSERT_TRUE(plan.has_value()) << plan.error().text();
    EXPECT_EQ(plan->Stack, "go");
    EXPECT_NE(plan->Config["compose"].get<std::string>().find("127.0.0.1:8081:8080"), std::string::npos);
}

TEST(ProjectAnalyze, ManifestErrorsComeThroughUnchanged) {
    TempDir tmp;
    tmp.write("keelpost.yml", "version: 2\n");
    auto plan = projectfiles::Analyze(tmp.path(), "", 0);
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error().text(), "keelpost.yml: needs version: 1, compose and web (service, port)");
}

}  // namespace
