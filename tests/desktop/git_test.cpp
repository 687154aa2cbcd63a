// Git against real repositories in temporary folders, with a bare repository as "origin".

#include "desktop/git.hpp"

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "core/text.hpp"

using testing_support::ScopedEnv;

namespace {

// Sets up identities through the environment so that commits work on a machine without Git
// settings, and keeps the system-wide configuration from influencing results.
struct Git : ProjectFolderFixture {
    ScopedEnv an{"GIT_AUTHOR_NAME", "Test"}, ae{"GIT_AUTHOR_EMAIL", "test@example.com"};
    ScopedEnv cn{"GIT_COMMITTER_NAME", "Test"}, ce{"GIT_COMMITTER_EMAIL", "test@example.com"};
    ScopedEnv noSystem{"GIT_CONFIG_NOSYSTEM", "1"};

    // Calls desktop::git directly rather than through the app, so it also works in folders outside
    // the user's project folders. A failed assertion leaves only this helper; the calling test
    // records the failure and goes on.
    void run(const std::string& dir, std::vector<std::string> args) {
        auto out = desktop::git(dir, args);
        ASSERT_TRUE(out.ok()) << core::join(args, " ") << ": " << out.text;
    }
    // A repository with one commit pushed to a bare origin, and a second clone of it.
    std::string repo = work + "/app";
    // Lies beside the work folder and plays a second person's clone, whose pushes put repo behind.
    std::string other = tmp / "other";
    // The order matters: the commit must exist before the push, and the clone comes last so that
    // it contains that commit. Pushing with -u sets the upstream that the ahead and behind counts
    // are measured against.
    void withOrigin() {
        run(tmp.path(), {"init", "--quiet", "--bare", "-b", "main", tmp / "origin.git"});
        run(work, {"init", "--quiet", "-b", "main", repo});
        tmp.write("work/app/README.md", "hello\n");
        run(repo, {"add", "-A"});
        run(repo, {"commit", "--quiet", "-m", "first"});
        run(repo, {"remote", "add", "origin", tmp / "origin.git"});
        run(repo, {"push", "--quiet", "-u", "origin", "main"});
        run(tmp.path(), {"clone", "--quiet", tmp / "origin.git", other});
    }
    void commitIn(const std::string& dir, const std::string& file, const std::string& message) {
        // The message doubles as file content. The temporary stream is closed at the end of this
        // statement, so the following add sees the complete file.
        std::ofstream(dir + "/" + file) << message;
        run(dir, {"add", "-A"});
        run(dir, {"commit", "--quiet", "-m", message});
    }
};

// Only a tab separates the two numbers, so "4 2" gives 4 and 0. A missing second number counts as
// 0, and an unreadable first one leaves both at 0.
TEST(GitParse, AheadBehind) {
    struct Case {
        std::string text;
        int ahead, behind;
    };
    for (auto& c : std::vector<Case>{{"3\t1", 3, 1}, {"0\t0", 0, 0}, {"7", 7, 0}, {"x\t2", 0, 0}, {"4 2", 4, 0}}) {
        int a = 0, b = 0;
        desktop::parseAheadBehind(c.text, a, b);
        EXPECT_EQ(a, c.ahead) << c.text;
        EXPECT_EQ(b, c.behind) << c.text;
    }
}

// A plain folder is a normal answer, not an error: repo is false and changes is null.
TEST_F(Git, NotARepository) {
    auto info = app.GitStatus(work);
    ASSERT_TRUE(info);
    EXPECT_EQ(shell::json(*info).dump(), R"({"repo":false,"branch":"","remote":"","commit":"","ahead":0,"behind":0,"changes":null})");
}

TEST_F(Git, WithoutGitProgram) {
    // An empty folder as the whole search path makes git impossible to find, which is reported
    // like a folder without a repository.
    ScopedEnv path("PATH", tmp.mkdir("empty-bin"));
    auto info = app.GitStatus(work);
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->Repo);
}

TEST_F(Git, FreshRepositoryWithoutCommits) {
    run(work, {"init", "--quiet", "-b", "main", repo});
    tmp.write("work/app/new.txt", "x");
    auto info = app.GitStatus(repo);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->Repo);
    // Before the first commit there is no HEAD to resolve, yet the status must still succeed and
    // list the untracked file.
    EXPECT_EQ(info->Commit, "");
    EXPECT_EQ(info->Remote, "");
    EXPECT_EQ(info->Ahead + info->Behind, 0);
    EXPECT_EQ(info->Changes, std::vector<std::string>{"?? new.txt"});
}

TEST_F(Git, AheadBehindAndCleanTree) {
    withOrigin();
    auto clean = app.GitStatus(repo);
    ASSERT_TRUE(clean);
    EXPECT_EQ(clean->Branch, "main");
    EXPECT_EQ(clean->Remote, tmp / "origin.git");
    EXPECT_FALSE(clean->Commit.empty());
    // A clean tree has no list at all, as opposed to an empty one.
    EXPECT_FALSE(clean->Changes);

    commitIn(repo, "a.txt", "mine 1");
    commitIn(repo, "b.txt", "mine 2");
    commitIn(other, "c.txt", "theirs");
    run(other, {"push", "--quiet"});
    // Without this fetch, repo would not know of the commit pushed from the other clone, and
    // behind would stay 0.
    ASSERT_TRUE(app.GitFetch(repo));
    auto info = app.GitStatus(repo);
    EXPECT_EQ(info->Ahead, 2);
    EXPECT_EQ(info->Behind, 1);

    // The state columns keep their blanks: the first line is an unstaged change, not a staged one.
    std::ofstream(repo + "/README.md") << "changed\n";
    std::ofstream(repo + "/d.txt") << "staged\n";
    run(repo, {"add", "d.txt"});
    auto changed = app.GitStatus(repo);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->Changes, (std::vector<std::string>{" M README.md", "A  d.txt"}));
    // Drops both the edit and the staged file, so the pull below can fail only because the
    // histories have diverged.
    run(repo, {"reset", "--quiet", "--hard"});

    // Diverged: a fast-forward pull is refused and changes nothing.
    std::string before = desktop::git(repo, {"rev-parse", "HEAD"}).text;
    auto pulled = app.GitPull(repo);
    ASSERT_FALSE(pulled);
    EXPECT_NE(pulled.error().text().find("Not possible to fast-forward"), std::string::npos) << pulled.error().text();
    EXPECT_EQ(desktop::git(repo, {"rev-parse", "HEAD"}).text, before);
}

TEST_F(Git, BranchWithoutUpstream) {
    withOrigin();
    run(repo, {"checkout", "--quiet", "-b", "feature"});
    commitIn(repo, "f.txt", "feature work");
    auto info = app.GitStatus(repo);
    EXPECT_EQ(info->Branch, "feature");
    // The branch has a commit of its own, but with no upstream there is nothing to count against,
    // so both numbers stay 0.
    EXPECT_EQ(info->Ahead, 0);
    EXPECT_EQ(info->Behind, 0);
}

TEST_F(Git, CommitPushAndPull) {
    withOrigin();
    // A message of only whitespace is rejected with the app's own text.
    auto blank = app.GitCommitPush(repo, " \n\t ");
    EXPECT_EQ(blank.error().text(), "write a commit message");

    auto nothing = app.GitCommitPush(repo, "nothing changed");
    ASSERT_FALSE(nothing);
    EXPECT_NE(nothing.error().text().find("nothing to commit"), std::string::npos) << nothing.error().text();

    tmp.write("work/app/page.html", "<p>new</p>");
    // Quotes, a semicolon and a command substitution must arrive unchanged, which shows that the
    // message is passed as an argument and not through a shell.
    auto pushed = app.GitCommitPush(repo, "Add a page; \"quoted\" $(not run)");
    ASSERT_TRUE(pushed) << pushed.error().text();
    // Reading the subject from the bare origin proves that the commit was pushed, not merely
    // created locally.
    EXPECT_EQ(desktop::git(tmp / "origin.git", {"log", "-1", "--format=%s", "main"}).text, "Add a page; \"quoted\" $(not run)");

    // The other clone must take over the new commit first, or its own push would be rejected as
    // not a fast-forward.
    run(other, {"pull", "--quiet"});
    commitIn(other, "later.txt", "later");
    run(other, {"push", "--quiet"});
    auto pulled = app.GitPull(repo);
    ASSERT_TRUE(pulled) << pulled.error().text();
    EXPECT_TRUE(std::filesystem::exists(repo + "/later.txt"));
    auto again = app.GitPull(repo);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, "Already up to date.");
}

TEST_F(Git, PasswordPromptNeverHangs) {
    withOrigin();
    // An address that would need a login fails at once instead of waiting for a password.
    run(repo, {"remote", "set-url", "origin", "https://127.0.0.1:9/nobody/nothing.git"});
    // A real change is needed so that the commit succeeds and the failure comes from the push. The
    // address is on the local machine, so no network is involved.
    tmp.write("work/app/x.txt", "x");
    auto pushed = app.GitCommitPush(repo, "try");
    ASSERT_FALSE(pushed);
    EXPECT_FALSE(pushed.error().text().empty());
}

// Git calls apply the same folder check as file calls, and the parent of a project folder does not
// pass it.
TEST_F(Git, OutsideFolders) {
    EXPECT_EQ(app.GitStatus(tmp.path()).error().text(), "this folder is not one of your project folders");
    EXPECT_EQ(app.GitPull("/").error().text(), "this folder is not one of your project folders");
}

}  // namespace
