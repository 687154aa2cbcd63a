/*
 * Keeps the state that the application's methods share, connects those methods to the page and
 * decides which paths they may touch. startup loads the configuration before anything reads it,
 * and bindTo registers each method under the name the page uses. Changes to the folder list are
 * made in memory under mu, and saveConfig then writes a copy once mu is free again. Methods that
 * browse, save or analyse a project first pass their path through allowed, which checks it against
 * the configured folders and the clone folder.
 */
#include "desktop/app.hpp"

#include <algorithm>

#include "core/files.hpp"

namespace desktop {

shell::WindowOptions windowOptions() {
    return shell::WindowOptions{
        .title = "Keelpost",
        .appName = "keelpost",
        .width = 1280,
        .height = 820,
        .minWidth = 900,
        .minHeight = 600,
        .background = {15, 17, 21, 1},
    };
}

void App::startup(shell::Context& c) {
    // Read from disk before mu is taken, so the lock covers only two assignments.
    config loaded = loadConfig();
    {
        std::lock_guard lock(mu);
        ctx = &c;
        cfg = std::move(loaded);
    }
    // Runs after the block has released mu: the mutex is not recursive, so anything called here
    // that locks it, as context() does, would otherwise hang.
    restoreLogin();
}

shell::Context* App::context() {
    std::lock_guard lock(mu);
    return ctx;
}

void App::bindTo(shell::Methods& m) {
    // Those answered at once only copy state under a short lock or hand an answer over.
    m.bind("Status", this, &App::GetStatus);
    m.bind("Login", this, &App::Login);
    m.bind("Logout", this, &App::Logout);
    m.bind("OpenPanel", this, &App::OpenPanel);
    m.bind("Call", this, &App::Call);
    m.bind("Folders", this, &App::Folders, shell::Runs::atOnce);
    m.bind("AddFolder", this, &App::AddFolder);
    m.bind("RemoveFolder", this, &App::RemoveFolder);
    m.bind("Projects", this, &App::Projects);
    m.bind("Clone", this, &App::Clone);
    m.bind("CloneDir", this, &App::CloneDir, shell::Runs::atOnce);
    m.bind("ChooseCloneDir", this, &App::ChooseCloneDir);
    m.bind("ListDir", this, &App::ListDir);
    m.bind("ReadFile", this, &App::ReadFile);
    m.bind("SaveFile", this, &App::SaveFile);
    m.bind("Reveal", this, &App::Reveal);
    m.bind("OpenInEditor", this, &App::OpenInEditor);
    m.bind("GitStatus", this, &App::GitStatus);
    m.bind("GitFetch", this, &App::GitFetch);
    m.bind("GitPull", this, &App::GitPull);
    m.bind("GitCommitPush", this, &App::GitCommitPush);
    m.bind("Analyze", this, &App::Analyze);
    m.bind("WriteFiles", this, &App::WriteFiles);
    m.bind("StartSetup", this, &App::StartSetup);
    m.bind("AnswerPrompt", this, &App::AnswerPrompt, shell::Runs::atOnce);
    m.bind("StopSetup", this, &App::StopSetup);
    // Up to thousands of log lines: too much to encode on the main thread.
    m.bind("SetupState", this, &App::SetupState);
}

core::Result<void> App::saveConfig() {
    // Taken before the copy is made. If the copy came first, one thread could copy the old state,
    // another save a newer one, and the first then overwrite it with its older copy. The order is
    // saveMu, then mu.
    std::lock_guard saving(saveMu);
    config snapshot;
    {
        std::lock_guard lock(mu);
        snapshot = cfg;
    }
    return writeConfig(snapshot);
}

config App::currentConfig() {
    std::lock_guard lock(mu);
    return cfg;
}

std::optional<std::vector<std::string>> App::Folders() {
    std::lock_guard lock(mu);
    return cfg.Folders;
}

core::Result<std::string> App::AddFolder() {
    shell::Context* c = context();
    if (!c) return core::fail("the window is not ready");
    // No lock is held while the dialog is open, so other calls can go on reading the
    // configuration.
    auto chosen = c->chooseFolder("Choose a project folder, or a folder with your projects");
    if (!chosen) return std::unexpected(chosen.error());
    if (chosen->empty()) return std::string();
    {
        std::lock_guard lock(mu);
        if (!cfg.Folders) cfg.Folders.emplace();
        // Compares exact text: choosing a listed folder again leaves the list as it was, though
        // the file is still written.
        if (std::find(cfg.Folders->begin(), cfg.Folders->end(), *chosen) == cfg.Folders->end()) cfg.Folders->push_back(*chosen);
    }
    if (auto saved = saveConfig(); !saved) return std::unexpected(saved.error());
    return *chosen;
}

core::Result<void> App::RemoveFolder(std::string path) {
    if (path.find('\0') != std::string::npos) return core::fail("bad path");
    {
        std::lock_guard lock(mu);
        // Removes exact matches only; an unknown path changes nothing and is not an error.
        if (cfg.Folders) std::erase(*cfg.Folders, path);
    }
    return saveConfig();
}

std::optional<std::vector<LocalProject>> App::Projects() {
    std::vector<std::string> folders;
    std::string cloneDir;
    {
        std::lock_guard lock(mu);
        if (cfg.Folders) folders = *cfg.Folders;
        cloneDir = cfg.CloneDir;
    }
    // Works on copies, so mu is not held during the search.
    return findProjects(folders, cloneDir);
}

std::string App::CloneDir() {
    std::lock_guard lock(mu);
    return cfg.CloneDir;
}

core::Result<std::string> App::allowed(const std::string& path) {
    // The system stops reading a path at NUL, so the text checked would not be the path used.
    if (path.find('\0') != std::string::npos) return core::fail("bad path");
    auto abs = core::absPath(path);
    if (!abs) return abs;
    std::vector<std::string> roots;
    {
        std::lock_guard lock(mu);
        if (cfg.Folders) roots = *cfg.Folders;
        roots.push_back(cfg.CloneDir);
    }
    // The character after the root must be a slash: with root "/a/b", "/a/b/c" is inside but
    // "/a/bc" is not. The index stays in range because an equal path was accepted just before.
    auto inside = [](const std::string& p, const std::string& root) { return p == root || (p.starts_with(root) && p[root.size()] == '/'); };
    const std::string refused = "this folder is not one of your project folders";
    bool written = false;
    for (auto& root : roots)
        if (!root.empty() && inside(*abs, root)) written = true;
    if (!written) return core::fail(refused);
    // Links inside a project may lead anywhere: the path must also land inside a folder once
    // both are resolved (a configured folder may itself be a link).
    auto real = core::resolvePath(*abs);
    // A path that cannot be resolved gets the same refusal as one outside the folders.
    if (!real) return core::fail(refused);
    for (auto& root : roots) {
        if (root.empty()) continue;
        // Any root may match, not just the one that matched as text, so a link from one configured
        // folder into another passes. A link in "/a/b" that leads to "/etc" resolves outside and
        // is refused. The caller gets the path with its links unresolved, which is why SaveFile
        // resolves its target itself.
        if (auto realRoot = core::resolvePath(root); realRoot && inside(*real, *realRoot)) return abs;
    }
    return core::fail(refused);
}

}  // namespace desktop
