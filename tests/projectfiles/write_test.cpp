/*
 * Checks which files projectfiles::Write puts on disk and what it reports as written, kept or
 * failed. Plans come from Analyze on a small Go project or from planWith, and the results are read
 * back with readAll and modeOf. Files are taken in name order, and the first failure ends the run
 * while earlier files stay on disk and in the written list. The last argument decides whether
 * existing files are overwritten or kept.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <filesystem>

#include "detect/manifest.hpp"
#include "projectfiles/projectfiles.hpp"
#include "tempdir.hpp"

namespace {

using testing_support::readAll;
using testing_support::TempDir;
using names = std::vector<std::string>;
namespace fs = std::filesystem;

// Gives the permission bits of what a path leads to, links followed, or 0 when stat fails.
mode_t modeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// umask can only be read by setting it, so the mask is set to 0 and the old value put straight
// back.
mode_t umaskNow() {
    mode_t m = umask(0);
    umask(m);
    return m;
}

// A recognised plan that came from a manifest, so that only its own files are written.
detect::Plan planWith(std::map<std::string, std::string> files) {
    detect::Plan plan;
    plan.Stack = "go";
    // An empty manifest is enough, as its presence alone keeps Write from adding keelpost.yml,
    // which would upset the exact lists expected below.
    plan.Manifest = detect::Manifest{};
    plan.Files = std::move(files);
    return plan;
}

TEST(Write, GeneratedFilesInNameOrderThenKept) {
    TempDir tmp;
    tmp.write("go.mod", "module x\n");
    tmp.write("main.go", "package main\n");
    auto plan = projectfiles::Analyze(tmp.path(), "", 0);
    ASSERT_TRUE(plan.has_value());

    auto first = projectfiles::Write(tmp.path(), *plan, false);
    ASSERT_FALSE(first.error) << first.error->text();
    // Names sort by byte value, so the dot comes before the capital D and that before the small k.
    EXPECT_EQ(first.written, (names{".dockerignore", "Dockerfile", "keelpost.yml"}));
    EXPECT_TRUE(first.kept.empty());
    EXPECT_EQ(readAll(tmp / "Dockerfile"), plan->Files["Dockerfile"]);
    EXPECT_EQ(readAll(tmp / ".dockerignore"), plan->Files[".dockerignore"]);
    EXPECT_EQ(readAll(tmp / "keelpost.yml"), detect::ManifestOf(*plan)->Marshal().value());
    // The process mask still applies: with a umask of 022 the mode stays 0644, with 077 it becomes
    // 0600.
    EXPECT_EQ(modeOf(tmp / "Dockerfile"), 0644 & ~umaskNow());

    // The project now carries its manifest: nothing is written again, nothing overwritten.
    tmp.write("Dockerfile", "mine\n");
    auto again = projectfiles::Analyze(tmp.path(), "", 0);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->Manifest.has_value());
    // The first plan is passed again, not the new one, so there are still three files to try and
    // all three must end up in kept.
    auto second = projectfiles::Write(tmp.path(), *plan, false);
    ASSERT_FALSE(second.error);
    EXPECT_TRUE(second.written.empty());
    EXPECT_EQ(second.kept, (names{".dockerignore", "Dockerfile", "keelpost.yml"}));
    EXPECT_EQ(readAll(tmp / "Dockerfile"), "mine\n");

    auto overwritten = projectfiles::Write(tmp.path(), *plan, true);
    ASSERT_FALSE(overwritten.error);
    EXPECT_EQ(overwritten.written, (names{".dockerignore", "Dockerfile", "keelpost.yml"}));
    EXPECT_EQ(readAll(tmp / "Dockerfile"), plan->Files["Dockerfile"]);
}

TEST(Write, ManifestAddedOnlyForDetectedPlans) {
    TempDir tmp;
    // The plan's own text for keelpost.yml must give way to the one made by ManifestOf, and the
    // name may be listed only once.
    detect::Plan detected = planWith({{"keelpost.yml", "replaced"}, {"Dockerfile", "FROM x\n"}});
    detected.Manifest.reset();
    detected.portless = "services: {}\n";
    auto r = projectfiles::Write(tmp.path(), detected, false);
    ASSERT_FALSE(r.error);
    EXPECT_EQ(r.written, (names{"Dockerfile", "keelpost.yml"}));
    EXPECT_EQ(readAll(tmp / "keelpost.yml"), detect::ManifestOf(detected)->Marshal().value());

    // An unrecognised project has no manifest: nothing at all is written.
    TempDir other;
    detect::Plan unknown;
    unknown.Files = {{"a", "x"}};
    auto refused = projectfiles::Write(other.path(), unknown, false);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->text(), "the project was not recognized");
    EXPECT_FALSE(fs::exists(other / "a"));
}

TEST(Write, NamesThatLeaveTheProjectAreRefused) {
    // Names that sort before the bad one are written; nothing after it is.
    for (std::string key : {"../outside.txt", "..hidden", "a/../../outside.txt", ".."}) {
        TempDir tmp;
        std::string project = tmp.mkdir("project");
        // The bytes of "!" and "-" come before "." and "a", so both names sort ahead of each key
        // tried here, and zz sorts after them.
        auto r = projectfiles::Write(project, planWith({{"!before", "1"}, {"-before", "2"}, {key, "bad"}, {"zz", "3"}}), false);
        ASSERT_TRUE(r.error) << key;
        EXPECT_EQ(r.error->text(), "refusing to write outside the project: " + key);
        EXPECT_EQ(r.written, (names{"!before", "-before"})) << key;
        // The project is a folder inside tmp, so a key that climbs one level above it would leave
        // its file here.
        EXPECT_FALSE(fs::exists(tmp / "outside.txt")) << key;
        EXPECT_FALSE(fs::exists(project + "/zz")) << key;
    }
}

TEST(Write, NestedFoldersAreCreated) {
    TempDir tmp;
    auto r = projectfiles::Write(tmp.path(), planWith({{"apps/api/Dockerfile", "FROM x\n"}}), false);
    ASSERT_FALSE(r.error) << r.error->text();
    EXPECT_EQ(r.written, names{"apps/api/Dockerfile"});
    EXPECT_EQ(readAll(tmp / "apps/api/Dockerfile"), "FROM x\n");
    EXPECT_EQ(modeOf(tmp / "apps/api"), 0755 & ~umaskNow());
}

TEST(Write, LinksInsideTheProjectLeadNowhereOutside) {
    TempDir tmp;
    std::string project = tmp.mkdir("project");
    std::string elsewhere = tmp.mkdir("elsewhere");
    fs::create_directory_symlink(elsewhere, project + "/out");
    // A link stores only a path, so it can be made before its target; it starts to resolve once
    // real is created on the next line.
    fs::create_directory_symlink(project + "/real", project + "/in");
    tmp.mkdir("project/real");
    fs::create_symlink(elsewhere + "/created", project + "/Dockerfile");  // dangling, aimed outside

    struct Case {
        std::string key;
        bool refused;
    };
    for (auto& c : std::vector<Case>{
             {"out/Dockerfile", true},
             {"out/new/deeper/Dockerfile", true},
             {"in/Dockerfile", false},
         }) {
        auto r = projectfiles::Write(project, planWith({{c.key, "FROM x\n"}}), false);
        if (c.refused) {
            ASSERT_TRUE(r.error) << c.key;
            EXPECT_EQ(r.error->text(), "refusing to write outside the project: " + c.key);
        } else {
            EXPECT_FALSE(r.error) << c.key << ": " << r.error->text();
            EXPECT_EQ(r.written, names{c.key});
        }
    }
    // Not even the folder "new" may appear here, so the refusal has to come before missing folders
    // are created. The link "in" stays within the project, so its file lands in real.
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_EQ(readAll(project + "/real/Dockerfile"), "FROM x\n");

    // A link where a file would go counts as the user's file, wherever it points.
    auto kept = projectfiles::Write(project, planWith({{"Dockerfile", "FROM x\n"}}), false);
    ASSERT_FALSE(kept.error);
    EXPECT_EQ(kept.kept, names{"Dockerfile"});
    // Overwriting does not mean following the link: the write fails, and the file it points at is
    // not created.
    auto forced = projectfiles::Write(project, planWith({{"Dockerfile", "FROM x\n"}}), true);
    EXPECT_TRUE(forced.error);
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST(Write, AnErrorKeepsWhatWasWrittenBefore) {
    TempDir tmp;
    tmp.write("b", "a file where a folder is wanted");
    // Looking up b/c fails because b is a plain file. That counts as an error and not as a missing
    // file, so the run ends with a written and d never reached.
    auto r = projectfiles::Write(tmp.path(), planWith({{"a", "1"}, {"b/c", "2"}, {"d", "3"}}), false);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->text(), "stat " + tmp / "b/c" + ": not a directory");
    EXPECT_EQ(r.written, names{"a"});
    EXPECT_EQ(readAll(tmp / "a"), "1");
    EXPECT_FALSE(fs::exists(tmp / "d"));
}

}  // namespace
