/*
 * Exercises listing, reading, saving and opening files through the app, inside temporary project
 * folders. Calls go through App methods, which refuse paths outside the user's folders before
 * touching them; only the content rules are tested directly on bytes. The refusal text is shared
 * by the tests, and error texts are compared exactly because they include the path and the reason.
 * The opener tests replace real programs with scripts that log their arguments.
 */
#include "desktop/files.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "app_fixture.hpp"

using Files = ProjectFolderFixture;

namespace {

const std::string refused = "this folder is not one of your project folders";

// Folders get a trailing slash, so a single comparison covers order, names and kind.
std::vector<std::string> names(const std::vector<desktop::Entry>& list) {
    std::vector<std::string> out;
    for (auto& e : list) out.push_back(e.Name + (e.Dir ? "/" : ""));
    return out;
}

TEST_F(Files, ListDirOrderAndSkips) {
    tmp.write("work/b.txt", "bb");
    tmp.write("work/a.txt", "a");
    tmp.write("work/B.md", "");
    tmp.mkdir("work/A");
    tmp.mkdir("work/.git");
    tmp.write("work/.DS_Store");
    tmp.write("work/.env", "X=1");
    tmp.mkdir("work/.github");
    // The link points to a folder but is listed as a plain entry, so zlink has no slash below and
    // sorts among the files.
    ASSERT_EQ(symlink((tmp / "work/A").c_str(), (tmp / "work/zlink").c_str()), 0);
    auto list = app.ListDir(work);
    ASSERT_TRUE(list);
    // Folders come first, then the rest, each group ordered without regard to case: B.md precedes
    // b.txt because m sorts before t. The .git folder and .DS_Store are left out, while .github
    // and .env stay.
    EXPECT_EQ(names(*list), (std::vector<std::string>{".github/", "A/", ".env", "a.txt", "B.md", "b.txt", "zlink"}));
    auto& a = (*list)[3];
    EXPECT_EQ(a.Path, work + "/a.txt");
    EXPECT_EQ(a.Size, 1);
    // Entry 1 is the folder A, and folders report size 0.
    EXPECT_EQ((*list)[1].Size, 0);

    EXPECT_EQ(app.ListDir(tmp.mkdir("work/empty"))->size(), 0u);
    // An empty folder must serialize as an empty array, not null.
    EXPECT_EQ(shell::json(*app.ListDir(tmp / "work/empty")).dump(), "[]");
    EXPECT_EQ(app.ListDir(work + "/a.txt").error().text(), "open " + work + "/a.txt: not a directory");
    EXPECT_EQ(app.ListDir(tmp.path()).error().text(), refused);
}

// Covers the size limit, the text or binary decision and the secret flag, all from a name and
// bytes with no file involved. A secret file still delivers its text; a binary one delivers none.
TEST(FileContent, Boundaries) {
    struct Case {
        const char* what;
        std::string name;
        std::string bytes;
        bool binary, truncated, secret;
        size_t textSize;
    };
    // Sizes are built from the limit itself. In the cut character case, max - 1 letters plus a
    // two-byte character make max + 1 bytes. The cut leaves one stray byte, which becomes the
    // three-byte U+FFFD, so the text has max - 1 + 3 = max + 2 bytes.
    const size_t max = desktop::maxFileText;
    // In Latin-1 an accented letter is a single byte, which is invalid as UTF-8 when followed by
    // an ASCII character.
    std::string latin1 = "caf\xE9 cr\xE8me ";
    std::vector<Case> cases = {
        {"empty", "a.txt", "", false, false, false, 0},
        {"exactly 512 KiB", "a.txt", std::string(max, 'x'), false, false, false, max},
        {"one byte more", "a.txt", std::string(max + 1, 'x'), false, true, false, max},
        {"short invalid UTF-8", "a.txt", latin1, true, false, false, 0},
        {"long invalid UTF-8 is cut text", "a.txt", std::string(max, 'x') + "\xE9", false, true, false, max},
        {"zero byte", "a.bin", std::string("ab\0cd", 5), true, false, false, 0},
        {"zero byte in a long file", "a.bin", std::string("\0", 1) + std::string(max, 'x'), true, false, false, 0},
        {"cut inside a character", "a.txt", std::string(max - 1, 'x') + "\xC3\xA9", false, true, false, max + 2},
        {".env", ".env", "A=1", false, false, true, 3},
        {".env.local", ".env.local", "A=1", false, false, true, 3},
        {".envrc", ".envrc", "A=1", false, false, true, 3},
        {".env.example", ".env.example", "A=1", false, false, false, 3},
    };
    for (auto& c : cases) {
        auto got = desktop::fileContentOf(c.name, c.bytes);
        EXPECT_EQ(got.Binary, c.binary) << c.what;
        EXPECT_EQ(got.Truncated, c.truncated) << c.what;
        EXPECT_EQ(got.Secret, c.secret) << c.what;
        EXPECT_EQ(got.Text.size(), c.textSize) << c.what;  // the cut character became U+FFFD
    }
}

TEST_F(Files, ReadFileThroughTheApp) {
    tmp.write("work/big.txt", std::string(desktop::maxFileText + 10, 'y'));
    auto big = app.ReadFile(work + "/big.txt");
    ASSERT_TRUE(big);
    EXPECT_TRUE(big->Truncated);
    EXPECT_EQ(big->Text.size(), desktop::maxFileText);
    EXPECT_EQ(shell::json(*app.ReadFile(tmp.write("work/t.txt", "hi"))).dump(),
              R"({"text":"hi","binary":false,"truncated":false,"secret":false})");
    EXPECT_EQ(app.ReadFile(work + "/missing").error().text(), "open " + work + "/missing: no such file or directory");
    EXPECT_EQ(app.ReadFile(tmp.write("elsewhere.txt")).error().text(), refused);

    // A folder is no file, and a FIFO would never answer: both fail at once with the reason.
    EXPECT_EQ(app.ReadFile(tmp.mkdir("work/sub")).error().text(), "read " + work + "/sub: is a directory");
    ASSERT_EQ(mkfifo((work + "/pipe").c_str(), 0644), 0);
    EXPECT_EQ(app.ReadFile(work + "/pipe").error().text(), "read " + work + "/pipe: not a regular file");
}

TEST_F(Files, SaveKeepsModeAndNeverCreates) {
    // The old text is longer than the new, so any leftover tail would show in the comparison.
    std::string script = tmp.write("work/run.sh", "old text that is longer");
    chmod(script.c_str(), 0750);
    ASSERT_TRUE(app.SaveFile(script, "new"));
    EXPECT_EQ(testing_support::readAll(script), "new");
    struct stat st;
    ASSERT_EQ(stat(script.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);

    auto missing = app.SaveFile(work + "/new.txt", "x");
    ASSERT_FALSE(missing);
    // Saving to a missing path must fail without leaving a new file behind.
    EXPECT_FALSE(std::filesystem::exists(work + "/new.txt"));
    EXPECT_EQ(app.SaveFile(tmp.write("outside.txt"), "x").error().text(), refused);

    // Through a link inside the project the target changes and the link stays a link.
    std::filesystem::create_symlink("run.sh", work + "/run-link");
    ASSERT_TRUE(app.SaveFile(work + "/run-link", "via link"));
    EXPECT_TRUE(std::filesystem::is_symlink(work + "/run-link"));
    EXPECT_EQ(testing_support::readAll(script), "via link");
}

// A disk that fills while saving leaves the old content whole and no temporary file behind.
TEST_F(Files, FullDiskKeepsTheFile) {
    std::string file = tmp.write("work/notes.txt", "the old notes\n");
    // The size limit applies to a whole process and cannot be raised again without privileges, so
    // a child takes it and the test runner stays unaffected.
    pid_t child = fork();
    if (child == 0) {
        // Exceeding the limit would normally kill the process with this signal. Ignored, it lets
        // the write fail with an error that SaveFile can report.
        signal(SIGXFSZ, SIG_IGN);
        // Both the soft and hard limits are 16 bytes, so writing 1000 bytes must fail partway.
        rlimit small{16, 16};
        setrlimit(RLIMIT_FSIZE, &small);
        auto saved = app.SaveFile(file, std::string(1000, 'n'));
        // The child reports through its exit status, 0 meaning the expected error. _exit keeps it
        // from returning into the test framework and running the fixture's cleanup on the parent's
        // files.
        _exit(!saved && saved.error().text().starts_with("write " + file + ": file too large") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(testing_support::readAll(file), "the old notes\n");
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(work)) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"notes.txt"});
}

// Fake programs on a private search path record what they were started with.
struct Openers : ProjectFolderFixture {
    std::string bin = tmp.mkdir("bin");
    std::string log = tmp / "started.log";
    // The private folder comes first, so the scripts win over installed programs of the same name.
    // The system folders stay reachable, so a real editor there can still be found.
    testing_support::ScopedEnv path{"PATH", bin + ":/usr/bin:/bin"};

    void fake(const std::string& name) {
        std::string p = tmp.write("bin/" + name, "#!/bin/sh\necho \"" + name + " $*\" >> " + log + "\n");
        chmod(p.c_str(), 0755);
    }
    // The started program may still be running when the app call returns, so this waits up to 200
    // times 10 ms for the log to appear. The shell creates the file before echo fills it, hence
    // the short extra pause.
    std::string started() {
        for (int i = 0; i < 200 && !std::filesystem::exists(log); ++i) usleep(10000);
        usleep(20000);
        return testing_support::readAll(log);
    }
};

TEST_F(Openers, EditorOrderThenFileManager) {
    fake("xdg-open");
    fake("zed");
    fake("code");
    ASSERT_TRUE(app.OpenInEditor(work));
    EXPECT_EQ(started(), "code " + work + "\n");

    // The old log must go first, or started() would return at once with the previous line.
    std::filesystem::remove(log);
    std::filesystem::remove(bin + "/code");
    std::filesystem::remove(bin + "/zed");
    // With the fakes gone, a real editor on the system path would be chosen before the file
    // manager.
    if (!core::lookPath("cursor").empty() || !core::lookPath("code").empty() || !core::lookPath("zed").empty())
        GTEST_SKIP() << "an editor is installed on this machine";
    ASSERT_TRUE(app.OpenInEditor(work + "/"));
    // The trailing slash given above is gone from the argument.
    EXPECT_EQ(started(), "xdg-open " + work + "\n");

    std::filesystem::remove(log);
    ASSERT_TRUE(app.Reveal(work));
    EXPECT_EQ(started(), "xdg-open " + work + "\n");
    EXPECT_EQ(app.Reveal("/").error().text(), refused);
}

TEST_F(Openers, MissingOpenerIsAnError) {
    // No fake was created in this test, so the search path holds a single empty folder.
    testing_support::ScopedEnv onlyBin("PATH", bin);
    auto r = app.Reveal(work);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "exec: \"xdg-open\": executable file not found in $PATH");
}

}  // namespace

namespace {

// Links in a project lead anywhere; what they lead to must lie in the user's folders too.
TEST_F(Files, LinksOutOfTheFoldersAreRefused) {
    std::string secret = tmp.write("home/.bashrc", "export PATH=/usr/bin\n");
    tmp.mkdir("outside/etc");
    tmp.write("outside/etc/passwd", "root:x:0:0\n");
    std::filesystem::create_symlink(secret, work + "/bashrc");
    std::filesystem::create_symlink(tmp / "outside/etc", work + "/etc");
    tmp.write("work/inner.txt", "inside\n");
    std::filesystem::create_symlink("inner.txt", work + "/inner-link");

    EXPECT_EQ(app.SaveFile(work + "/bashrc", "rm -rf ~").error().text(), refused);
    // The refusal must come before any write, so the link's target keeps its content.
    EXPECT_EQ(testing_support::readAll(secret), "export PATH=/usr/bin\n");
    EXPECT_EQ(app.ReadFile(work + "/bashrc").error().text(), refused);
    // Here the link is in the middle of the path rather than its last part, so checking only the
    // final name would miss it.
    EXPECT_EQ(app.ReadFile(work + "/etc/passwd").error().text(), refused);
    EXPECT_EQ(app.ListDir(work + "/etc").error().text(), refused);
    // The links themselves are still listed, and a link that stays inside works.
    auto list = app.ListDir(work);
    ASSERT_TRUE(list);
    EXPECT_EQ(names(*list), (std::vector<std::string>{"bashrc", "etc", "inner-link", "inner.txt"}));
    EXPECT_EQ(app.ReadFile(work + "/inner-link")->Text, "inside\n");
}

}  // namespace
