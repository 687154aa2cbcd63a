// Step 1: what the project is, and keelpost.yml in the repository so the builder can build it.

#include <algorithm>

#include "commands/setup.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "projectfiles/projectfiles.hpp"

namespace commands {

// " (and .dockerignore, Dockerfile)": the generated files the manifest question names.
std::string filesNote(const detect::Plan& plan) {
    // The empty string leaves the question as plain "Add keelpost.yml to the project?"; any other
    // result brings its own leading space.
    if (plan.Files.empty()) return "";
    std::vector<std::string> names;
    for (auto& [path, _] : plan.Files) names.push_back(core::baseName(path));
    std::sort(names.begin(), names.end());
    return " (and " + core::join(names, ", ") + ")";
}

// Fills plan, then asks before writing the generated files and again before committing them. The
// analysis runs with port 0 because the host port is settled only in config(), which analyses the
// folder again.
core::Result<void> projectSetup::analyze() {
    auto analysed = projectfiles::Analyze(dir, opts.path, 0);
    if (!analysed) return core::fail(exitError(2, analysed.error()));
    if (analysed->Stack == "unknown") return core::fail(exitError(1, analysed->Summary));
    plan = std::move(*analysed);
    say("{}\n", plan.Summary);
    for (auto& w : plan.Warnings)
        if (!core::contains(w, "not published yet")) say("  note: {}\n", w);
    // With a Manifest in the plan there is nothing to write, so a re-run ends here without a
    // question.
    if (plan.Manifest) return {};

    if (!confirm("Add keelpost.yml" + filesNote(plan) + " to the project?", true))
        return core::fail(exitError(1, "keelpost needs keelpost.yml in the repository to build it"));
    auto written = projectfiles::Write(dir, plan, false);
    // Both lists are printed before the error is looked at, so a write that stopped halfway still
    // tells which files it left behind.
    for (auto& f : written.written) say("  added {}\n", f);
    for (auto& f : written.kept) say("  kept your {}\n", f);
    if (written.error) return core::fail(*written.error);
    if (written.written.empty() || upload) return {};

    if (!confirm("Commit and push them now?", true)) return {};
    std::vector<std::string> add = {"add", "--"};
    // Only the files just written are staged; the "--" keeps a path from being read as an option.
    add.insert(add.end(), written.written.begin(), written.written.end());
    if (auto o = gitRun(add); !o.ok()) return core::fail(*o.error);
    if (auto o = gitRun({"commit", "-m", "Add Keelpost deployment config", "--"}); !o.ok()) return core::fail(*o.error);
    if (auto o = gitRun({"push"}); !o.ok()) return core::fail("git push: " + std::string(core::trim(o.text)));
    return {};
}

}  // namespace commands
