/*
 * Checks how the desktop settings are encoded, decoded, located and kept up to date by the app.
 * The plain tests call the free functions on literal text, while the fixture tests drive an App
 * against a temporary configuration folder. In those, startup must run first because it receives
 * the fake context and loads the settings; later calls change the folder list in memory and
 * rewrite the file. The results are then read back both from the app and from the raw file.
 */
#include "desktop/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "desktop/app.hpp"
#include "fake_context.hpp"
#include "tempdir.hpp"

using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {

// Each case is checked in both directions against the same text, so neither encoder nor decoder
// can drift alone. A missing folder list is written as null and an empty one as [], and an empty
// clone_via map leaves its key out.
TEST(Config, FileFormat) {
    struct Case {
        const char* name;
        desktop::config cfg;
        std::string want;
    };
    // clang-format off
    std::vector<Case> cases = {
        {"never added", {std::nullopt, "/home/u/Keelpost", {}}, "{\n  \"folders\": null,\n  \"clone_dir\": \"/home/u/Keelpost\"\n}"},
        {"all removed", {std::vector<std::string>{}, "", {}}, "{\n  \"folders\": [],\n  \"clone_dir\": \"\"\n}"},
        {"clone via sorted",
         {std::vector<std::string>{"/w/b", "/w/a"}, "/c", {{"gitlab.example:8443", "ssh"}, {"github.com", "https"}}},
         "{\n  \"folders\": [\n    \"/w/b\",\n    \"/w/a\"\n  ],\n  \"clone_dir\": \"/c\",\n  \"clone_via\": {\n"
         "    \"github.com\": \"https\",\n    \"gitlab.example:8443\": \"ssh\"\n  }\n}"},
        {"sensitive characters", {std::vector<std::string>{"/w/a&b<c>"}, "/c", {}},
         "{\n  \"folders\": [\n    \"/w/a\\u0026b\\u003cc\\u003e\"\n  ],\n  \"clone_dir\": \"/c\"\n}"},
    };
    // clang-format on
    for (auto& c : cases) {
        EXPECT_EQ(desktop::encodeConfig(c.cfg), c.want) << c.name;
        auto back = desktop::decodeConfig(c.want);
        EXPECT_EQ(back.Folders, c.cfg.Folders) << c.name;
        EXPECT_EQ(back.CloneDir, c.cfg.CloneDir) << c.name;
        EXPECT_EQ(back.CloneVia, c.cfg.CloneVia) << c.name;
    }
}

// Decoding reports no errors. Text that is not JSON, or whose top level is an array, gives a
// config without folders.
TEST(Config, DecodeIsLenient) {
    EXPECT_FALSE(desktop::decodeConfig("not json").Folders);
    EXPECT_FALSE(desktop::decodeConfig("[1,2]").Folders);
    // The capitalised key still counts as folders, the number 3 is dropped from between the two
    // strings, a clone_dir of the wrong type becomes empty, and the unknown key does no harm.
    auto mixed = desktop::decodeConfig(R"({"Folders": ["/a", 3, "/b"], "clone_dir": 7, "other": true})");
    EXPECT_EQ(mixed.Folders, (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(mixed.CloneDir, "");
}

TEST(Config, PathFollowsXdg) {
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", "/x/conf");
        EXPECT_EQ(desktop::configPath(), "/x/conf/keelpost-desktop/config.json");
    }
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
        ScopedEnv home("HOME", "/home/someone");
        EXPECT_EQ(desktop::configPath(), "/home/someone/.config/keelpost-desktop/config.json");
    }
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
        ScopedEnv home("HOME", std::nullopt);
        // With neither variable set the path is relative, so it depends on the working directory.
        EXPECT_EQ(desktop::configPath(), "keelpost-desktop/config.json");
    }
}

// Member order matters: tmp comes first because the later initializers build paths from it, and
// both variables are set before the app is constructed. ctx is declared before app and therefore
// outlives it.
struct AppFixture : ::testing::Test {
    TempDir tmp;
    ScopedEnv xdg{"XDG_CONFIG_HOME", tmp / "conf"};
    ScopedEnv home{"HOME", tmp / "home"};
    FakeContext ctx;
    desktop::App app;
    std::string file = tmp / "conf/keelpost-desktop/config.json";
};

TEST_F(AppFixture, FirstStartHasDefaultsAndWritesNothing) {
    app.startup(ctx);
    EXPECT_FALSE(app.Folders());
    EXPECT_EQ(app.CloneDir(), tmp / "home/Keelpost");
    // Startup only reads; the file first appears with the first save.
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(AppFixture, BrokenFileGivesDefaultsAndIsReplacedOnSave) {
    tmp.write("conf/keelpost-desktop/config.json", "{ broken");
    app.startup(ctx);
    EXPECT_EQ(app.CloneDir(), tmp / "home/Keelpost");
    ctx.nextFolder = tmp.mkdir("work");
    ASSERT_TRUE(app.AddFolder());
    // The default clone folder is written out as well, although the user never chose it.
    EXPECT_EQ(testing_support::readAll(file),
              "{\n  \"folders\": [\n    \"" + tmp / "work" + "\"\n  ],\n  \"clone_dir\": \"" + tmp / "home/Keelpost" + "\"\n}");
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask drops the file type bits, leaving only the permissions to compare.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AppFixture, FirstSaveCreatesPrivateFolder) {
    app.startup(ctx);
    // Removing an unknown folder succeeds and still saves, which makes it the shortest way to
    // force a write.
    ASSERT_TRUE(app.RemoveFolder("/none"));
    struct stat st;
    ASSERT_EQ(stat((tmp / "conf/keelpost-desktop").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AppFixture, AddAndRemoveFolders) {
    app.startup(ctx);
    ctx.nextFolder = std::string("/w/a");
    EXPECT_EQ(*app.AddFolder(), "/w/a");
    ctx.nextFolder = std::string("/w/b");
    EXPECT_EQ(*app.AddFolder(), "/w/b");
    // Already present: same answer, no duplicate, file still rewritten.
    std::filesystem::remove(file);
    ctx.nextFolder = std::string("/w/a");
    EXPECT_EQ(*app.AddFolder(), "/w/a");
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(app.Folders(), (std::vector<std::string>{"/w/a", "/w/b"}));
    EXPECT_EQ(ctx.dialogTitles.front(), "Choose a project folder, or a folder with your projects");

    // Cancelling changes nothing and writes nothing.
    std::filesystem::remove(file);
    // An empty string from the dialog stands for a cancelled choice, and AddFolder passes it on as
    // a success.
    ctx.nextFolder = std::string();
    EXPECT_EQ(*app.AddFolder(), "");
    EXPECT_FALSE(std::filesystem::exists(file));

    // A failing dialog reports its error.
    ctx.nextFolder = std::unexpected(core::Error("no display"));
    EXPECT_EQ(app.AddFolder().error().text(), "no display");

    // Removing something unknown still saves; removing the last gives [] not null.
    ASSERT_TRUE(app.RemoveFolder("/w/zzz"));
    EXPECT_TRUE(std::filesystem::exists(file));
    ASSERT_TRUE(app.RemoveFolder("/w/a"));
    ASSERT_TRUE(app.RemoveFolder("/w/b"));
    EXPECT_EQ(app.Folders(), std::vector<std::string>{});
    EXPECT_NE(testing_support::readAll(file).find("\"folders\": []"), std::string::npos);
}

TEST_F(AppFixture, SaveFailureKeepsChangeInMemory) {
    // A regular file occupies the folder's name, so config.json cannot be created below it and
    // every save fails.
    tmp.write("conf/keelpost-desktop", "a file where the folder should be");
    app.startup(ctx);
    ctx.nextFolder = std::string("/w/a");
    EXPECT_FALSE(app.AddFolder());
    // The error concerns the disk only: the new folder stays in the list for this session.
    EXPECT_EQ(app.Folders(), std::vector<std::string>{"/w/a"});
}

TEST_F(AppFixture, EmptyCloneDirGetsDefaultAndNextSaveWritesIt) {
    tmp.write("conf/keelpost-desktop/config.json", R"({"folders": null, "clone_dir": ""})");
    app.startup(ctx);
    EXPECT_EQ(app.CloneDir(), tmp / "home/Keelpost");
    ASSERT_TRUE(app.RemoveFolder("/nothing"));
    EXPECT_NE(testing_support::readAll(file).find(tmp / "home/Keelpost"), std::string::npos);
}

// If one save could write an older snapshot after a newer one, removed folders would reappear on
// disk even though memory is right.
TEST_F(AppFixture, ConcurrentSavesLeaveTheLastStateOnDisk) {
    std::string folders;
    for (int i = 0; i < 40; ++i) folders += std::string(i ? "," : "") + "\"/w/" + std::to_string(i) + "\"";
    tmp.write("conf/keelpost-desktop/config.json", R"({"folders": [)" + folders + R"(], "clone_dir": "/c"})");
    app.startup(ctx);
    std::vector<std::thread> removers;
    for (int t = 0; t < 4; ++t)
        removers.emplace_back([&, t] {
            // Each thread steps by 4 from its own number, so thread 1 removes 1, 5, up to 37.
            // Together they cover all 40 paths with no overlap.
            for (int i = t; i < 40; i += 4) EXPECT_TRUE(app.RemoveFolder("/w/" + std::to_string(i)));
        });
    // Path checks go on meanwhile.
    for (int i = 0; i < 200; ++i) (void)app.allowed("/c/x");
    for (auto& r : removers) r.join();
    EXPECT_EQ(app.Folders(), std::vector<std::string>{});
    // All writers are joined by now, so the file must hold the final empty list, not null.
    EXPECT_EQ(desktop::decodeConfig(testing_support::readAll(file)).Folders, std::vector<std::string>{});
}

}  // namespace
