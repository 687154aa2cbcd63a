/*
 * Runs git commands for the window and turns their text output into a GitInfo, a plain string or
 * an error. The App methods pass the folder through allowed() first and hand only the path it
 * returns to git(), so a refused folder never reaches a command. GitStatus treats its queries as
 * optional and leaves a field at its default when one fails. Fetch, pull and commit-and-push
 * instead stop at the first failing command and return its output as the error.
 */
#include "desktop/git.hpp"

#include <charconv>

#include "core/text.hpp"
#include "desktop/app.hpp"

namespace desktop {

void to_json(nlohmann::ordered_json& j, const GitInfo& g) {
    j = nlohmann::ordered_json{{"repo", g.Repo},   {"branch", g.Branch}, {"remote", g.Remote},  {"commit", g.Commit},
                               {"ahead", g.Ahead}, {"behind", g.Behind}, {"changes", g.Changes}};
}

core::Output git(const std::string& folder, const std::vector<std::string>& args) {
    return core::run({"git", args, folder, core::gitEnv()});
}

// "2\t5" gives ahead 2 and behind 5. Parsing stops at the first part that does not fit, so "2"
// alone sets ahead and leaves behind as the caller had it.
void parseAheadBehind(const std::string& text, int& ahead, int& behind) {
    const char* p = text.data();
    const char* end = p + text.size();
    auto number = [&](int& out) {
        // from_chars accepts a minus sign but not a plus, so a leading plus is stepped over here.
        if (p < end && *p == '+') ++p;
        auto r = std::from_chars(p, end, out);
        if (r.ec != std::errc()) return false;
        p = r.ptr;
        return true;
    };
    if (!number(ahead)) return;
    if (p >= end || *p != '\t') return;
    ++p;
    number(behind);
}

namespace {

// A failed Git command reports its own output; an empty text when it printed nothing.
core::Error gitError(const core::Output& out) { return core::Error(out.text); }

}  // namespace

core::Result<GitInfo> App::GitStatus(std::string folder) {
    auto dir = allowed(folder);
    if (!dir) return std::unexpected(dir.error());
    GitInfo info;
    // A folder outside any repository is an ordinary answer, not an error: the caller gets a
    // GitInfo with Repo false.
    if (!git(*dir, {"rev-parse", "--git-dir"}).ok()) return info;
    info.Repo = true;
    if (auto o = git(*dir, {"rev-parse", "--abbrev-ref", "HEAD"}); o.ok()) info.Branch = o.text;
    if (auto o = git(*dir, {"remote", "get-url", "origin"}); o.ok()) info.Remote = o.text;
    if (auto o = git(*dir, {"rev-parse", "--short", "HEAD"}); o.ok()) info.Commit = o.text;
    // HEAD is the left side, so the first count is commits not yet upstream. Without an upstream
    // branch the command fails and both counts stay 0.
    if (auto o = git(*dir, {"rev-list", "--left-right", "--count", "HEAD...@{u}"}); o.ok())
        parseAheadBehind(o.text, info.Ahead, info.Behind);
    // Untrimmed: the first column of a line is the staged state, often a blank.
    if (auto o = git(*dir, {"status", "--porcelain"}); o.ok() && !o.text.empty()) {
        std::string_view lines = o.raw;
        while (lines.ends_with('\n')) lines.remove_suffix(1);
        // Changes is set only when there is output, so a clean tree leaves it null rather than an
        // empty list.
        info.Changes = core::split(lines, "\n");
    }
    return info;
}

core::Result<void> App::GitFetch(std::string folder) {
    auto dir = allowed(folder);
    if (!dir) return std::unexpected(dir.error());
    if (auto o = git(*dir, {"fetch", "--quiet"}); !o.ok()) return std::unexpected(gitError(o));
    return {};
}

core::Result<std::string> App::GitPull(std::string folder) {
    auto dir = allowed(folder);
    if (!dir) return std::unexpected(dir.error());
    // With --ff-only a diverged branch makes the pull fail instead of creating a merge commit.
    auto o = git(*dir, {"pull", "--ff-only"});
    if (!o.ok()) return std::unexpected(gitError(o));
    return o.text;
}

core::Result<std::string> App::GitCommitPush(std::string folder, std::string message) {
    auto dir = allowed(folder);
    if (!dir) return std::unexpected(dir.error());
    if (core::trim(message).empty()) return core::fail("write a commit message");
    if (auto o = git(*dir, {"add", "-A"}); !o.ok()) return std::unexpected(gitError(o));
    // Git also fails here when there is nothing to commit, so the push below is then not reached.
    if (auto o = git(*dir, {"commit", "-m", message}); !o.ok()) return std::unexpected(gitError(o));
    // Pushing HEAD sends the current branch under its own name, and -u records the upstream that
    // GitStatus counts against.
    auto o = git(*dir, {"push", "-u", "origin", "HEAD"});
    if (!o.ok()) return std::unexpected(gitError(o));
    return o.text;
}

}  // namespace desktop
