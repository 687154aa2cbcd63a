// Step 2: the builder fetches from Git, so what is deployed must be committed and pushed.

#include "commands/setup.hpp"
#include "core/text.hpp"

namespace commands {

core::Result<void> projectSetup::git() {
    // An upload returns before repo and commit are set; later steps tell the two ways apart by
    // upload.
    if (upload) {
        write("  no Git remote: the folder will be uploaded as a zip (node_modules, vendor, .git and .env files are left out).\n");
        write("  tip: with GitHub/GitLab every push can deploy by itself.\n");
        return {};
    }
    auto origin = gitRun({"remote", "get-url", "origin"});
    if (!origin.ok())
        return core::fail(exitError(2, "this folder is not a Git repository with an origin remote; push it to GitHub/GitLab first"));
    repo = std::string(core::trim(origin.text));
    auto head = gitRun({"rev-parse", "HEAD"});
    if (!head.ok()) return core::fail(exitError(2, "the repository has no commits yet"));
    commit = std::string(core::trim(head.text));

    // Untracked files are left out of this check, so only changes to files Git already knows bring
    // up the note.
    if (auto status = gitRun({"status", "--porcelain", "--untracked-files=no"}); !core::trim(status.text).empty())
        write("  note: you have uncommitted changes; Keelpost deploys the last commit only.\n");

    // Counts the commits the upstream branch lacks. The command fails when the branch has no
    // upstream, and that is treated like unpushed commits.
    auto ahead = gitRun({"rev-list", "--count", "@{u}..HEAD"});
    bool pushed = ahead.ok() && core::trim(ahead.text) == "0";
    if (!pushed) {
        if (!confirm("Your last commit is not pushed yet. Push it now?", true))
            return core::fail(exitError(1, "push the commit first: the builder fetches it from the repository"));
        // The -u records the upstream, so the count above works on the next run. Pushing does not
        // change the hash already held in commit.
        if (auto o = gitRun({"push", "-u", "origin", "HEAD"}); !o.ok()) return core::fail("git push: " + std::string(core::trim(o.text)));
    }
    say("  {} @ {}\n", repo, firstN(commit, 12));
    return {};
}

}  // namespace commands
