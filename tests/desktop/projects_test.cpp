/*
 * Checks how a folder is recognised as a project, how configured folders and the clone folder are
 * searched, and which paths the app accepts as lying inside them. The recognition and search tests
 * build a small tree in a temporary folder and call the functions directly, passing the configured
 * folders first and the clone folder second. The path tests go through an App, which reads its
 * folders from the config file, so that file has to be written before startup is called.
 */
#include "desktop/projects.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "desktop/app.hpp"
#include "fake_context.hpp"
#include "tempdir.hpp"

using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {

// A missing list and an empty one both give an empty result here, so tests that care about the
// difference look at the optional itself.
std::vector<std::string> names(const std::optional<std::vector<desktop::LocalProject>>& list) {
    std::vector<std::string> out;
    if (list)
        for (auto& p : *list) out.push_back(p.Name);
    return out;
}

TEST(ProjectKind, FirstMarkerDecides) {
    struct Case {
        std::vector<std::string> files;
        std::string kind;
    };
    // Precedence belongs to projectKind, not to the order in which files are written:
    // pyproject.toml with go.mod gives "go", and compose.yaml with index.html gives "docker". An
    // empty kind means the folder is not a project.
    std::vector<Case> cases = {
        {{"artisan", "composer.json"}, "laravel"},
        {{"keelpost.yml", "package.json"}, "keelpost"},
        {{"compose.yaml", "index.html"}, "docker"},
        {{"requirements.txt"}, "python"},
        {{"pyproject.toml", "go.mod"}, "go"},
        {{"docker-compose.yml"}, "docker"},
        {{"index.html"}, "static"},
        {{"README.md"}, ""},
    };
    for (auto& c : cases) {
        TempDir tmp;
        for (auto& f : c.files) tmp.write(f);
        EXPECT_EQ(desktop::projectKind(tmp.path()), c.kind) << c.files.front();
    }
}

TEST(ProjectKind, MarkerMayBeFolderOrLinkWithTarget) {
    TempDir tmp;
    // A marker only has to exist, so a folder named go.mod counts as well.
    tmp.mkdir("a/go.mod");
    EXPECT_EQ(desktop::projectKind(tmp / "a"), "go");
    tmp.mkdir("b");
    // The link is followed, and its target does not exist, so this marker counts as absent.
    ASSERT_EQ(symlink("/nonexistent-target", (tmp / "b/package.json").c_str()), 0);
    EXPECT_EQ(desktop::projectKind(tmp / "b"), "");
}

TEST(Describe, Fields) {
    TempDir tmp;
    tmp.write("shop/package.json", "{}");
    tmp.write("shop/keelpost.yml");
    // Git uses a .git file instead of a folder in linked worktrees and submodules, and such a
    // project still counts as being under Git.
    tmp.write("shop/.git", "gitdir: elsewhere");
    auto p = desktop::describe(tmp / "shop", tmp.path());
    // Comparing the dumped text fixes the key names and their order as well as the values.
    EXPECT_EQ(shell::json(p).dump(), R"({"path":")" + tmp / "shop" + R"(","name":"shop","root":")" + tmp.path() +
                                         R"(","kind":"keelpost","has_manifest":true,"git":true})");
}

TEST(Projects, OneLevelDeepWithSkips) {
    TempDir tmp;
    tmp.write("work/shop/package.json");
    tmp.write("work/shop/inner/go.mod");      // never searched: shop is a project
    tmp.write("work/.cache/package.json");    // hidden
    tmp.write("work/app", "a file");          // not a folder
    tmp.write("work/notes/README.md");        // not a project
    tmp.write("work/deep/one/package.json");  // two levels down
    tmp.write("elsewhere/api/go.mod");
    // The link leads to a real project outside the configured folder, yet it is not listed.
    ASSERT_EQ(symlink((tmp / "elsewhere/api").c_str(), (tmp / "work/linked").c_str()), 0);
    // A configured folder that no longer exists is passed over and does not fail the search.
    auto list = desktop::findProjects({tmp / "work", tmp / "vanished"}, "");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].Path, tmp / "work/shop");
    EXPECT_EQ((*list)[0].Root, tmp / "work");
}

TEST(Projects, ConfiguredProjectListedOnceWithItselfAsRoot) {
    TempDir tmp;
    tmp.write("site/package.json");
    tmp.write("site/sub/go.mod");
    // A configured folder that is itself a project is its own root. The repeated entry adds
    // nothing, and sub is not searched because it lies inside a project.
    auto list = desktop::findProjects({tmp / "site", tmp / "site"}, "");
    ASSERT_EQ(names(list), std::vector<std::string>{"site"});
    EXPECT_EQ((*list)[0].Root, tmp / "site");
}

TEST(Projects, NestedConfiguredFoldersRootFollowsOrder) {
    TempDir tmp;
    tmp.write("a/b/go.mod");
    // a/b can be reached twice, as a child of a and as a configured folder. The first find is
    // kept, so the order of the configuration decides its root.
    auto aFirst = desktop::findProjects({tmp / "a", tmp / "a/b"}, "");
    ASSERT_EQ(names(aFirst), std::vector<std::string>{"b"});
    EXPECT_EQ((*aFirst)[0].Root, tmp / "a");
    auto bFirst = desktop::findProjects({tmp / "a/b", tmp / "a"}, "");
    ASSERT_EQ(names(bFirst), std::vector<std::string>{"b"});
    EXPECT_EQ((*bFirst)[0].Root, tmp / "a/b");
}

TEST(Projects, CloneFolderRules) {
    TempDir tmp;
    tmp.write("clones/repo/go.mod");
    EXPECT_EQ(names(desktop::findProjects({}, tmp / "clones")), std::vector<std::string>{"repo"});
    // The clone folder that is also configured is searched once.
    EXPECT_EQ(names(desktop::findProjects({tmp / "clones"}, tmp / "clones")), std::vector<std::string>{"repo"});
    // With nothing to search there is no list at all, as opposed to an empty one.
    EXPECT_FALSE(desktop::findProjects({}, tmp / "missing"));
    EXPECT_FALSE(desktop::findProjects({}, ""));
}

TEST(Projects, CaseInsensitiveStableSort) {
    TempDir tmp;
    for (auto n : {"beta", "Alpha"}) tmp.write(std::string("one/") + n + "/index.html");
    tmp.write("two/alpha/index.html");
    tmp.write("two/Émile/index.html");
    tmp.write("two/zed/index.html");
    // "Alpha" and "alpha" compare as equal, so the order in which they were found decides, and
    // swapping the folders swaps them. "Émile" comes after "zed", which fits a comparison by
    // bytes: É starts with 0xC3 in UTF-8, above z at 0x7A.
    EXPECT_EQ(names(desktop::findProjects({tmp / "one", tmp / "two"}, "")),
              (std::vector<std::string>{"Alpha", "alpha", "beta", "zed", "Émile"}));
    EXPECT_EQ(names(desktop::findProjects({tmp / "two", tmp / "one"}, "")),
              (std::vector<std::string>{"alpha", "Alpha", "beta", "zed", "Émile"}));
}

// Startup is left to each test, because the config file has to be in place before it.
struct AllowedFixture : ::testing::Test {
    TempDir tmp;
    ScopedEnv xdg{"XDG_CONFIG_HOME", tmp / "conf"};
    ScopedEnv home{"HOME", tmp / "home"};
    FakeContext ctx;
    desktop::App app;
};

TEST_F(AllowedFixture, InsideOrEqualOnly) {
    // The test creates none of these folders, so the decision has to come from the text of the
    // paths.
    tmp.write("conf/keelpost-desktop/config.json", R"({"folders": ["/work/shop"], "clone_dir": "/clones"})");
    app.startup(ctx);
    struct Case {
        std::string path;
        std::string want;  // empty means refused
    };
    // Paths are cleaned up before they are compared: "/work/shop/../other" becomes "/work/other"
    // and is refused, while "/work/shop/./x/.." becomes "/work/shop" and is accepted.
    // "/work/shop2" shares the leading text of a root but is a sibling, so a match has to end at a
    // separator.
    std::vector<Case> cases = {
        {"/work/shop", "/work/shop"},
        {"/work/shop/", "/work/shop"},
        {"/work/shop/src//main.go", "/work/shop/src/main.go"},
        {"/clones/repo", "/clones/repo"},
        {"/work/shop2", ""},
        {"/work", ""},
        {"/work/shop/../other", ""},
        {"/work/shop/./x/..", "/work/shop"},
        {"relative/path", ""},
    };
    for (auto& c : cases) {
        auto got = app.allowed(c.path);
        if (c.want.empty()) {
            ASSERT_FALSE(got) << c.path;
            EXPECT_EQ(got.error().text(), "this folder is not one of your project folders");
        } else {
            ASSERT_TRUE(got) << c.path;
            EXPECT_EQ(*got, c.want);
        }
    }
}

TEST_F(AllowedFixture, RelativePathsUseWorkingFolder) {
    std::string work = tmp.mkdir("work");
    tmp.write("conf/keelpost-desktop/config.json", R"({"folders": [")" + work + R"("], "clone_dir": ""})");
    // The default clone folder is derived from HOME. Without HOME, work is the only root left.
    ScopedEnv noHome("HOME", std::nullopt);
    app.startup(ctx);
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(work.c_str()), 0);
    auto got = app.allowed("sub/file");
    auto refused = app.allowed("../elsewhere");
    // The working folder belongs to the whole process. It is put back before the results are
    // checked, since a failing assertion would return early and leave later tests in the temporary
    // folder.
    ASSERT_EQ(chdir(old), 0);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, work + "/sub/file");
    EXPECT_FALSE(refused);
}

TEST_F(AllowedFixture, NoRootsRefuseEverything) {
    tmp.write("conf/keelpost-desktop/config.json", R"({"clone_dir": ""})");
    ScopedEnv noHome("HOME", std::nullopt);
    app.startup(ctx);
    // Makes sure that there really is no root before the refusals are checked.
    ASSERT_EQ(app.CloneDir(), "");
    // An empty clone folder must not act as a prefix that fits every path.
    EXPECT_FALSE(app.allowed("/"));
    EXPECT_FALSE(app.allowed(tmp.path()));
}

}  // namespace
