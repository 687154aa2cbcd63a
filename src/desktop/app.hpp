#pragma once
// The application object: everything the page can ask for is one of its methods.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "desktop/clone.hpp"
#include "desktop/config.hpp"
#include "desktop/files.hpp"
#include "desktop/git.hpp"
#include "desktop/projects.hpp"
#include "desktop/setup.hpp"
#include "keelpost/analysis.hpp"
#include "keelpost/client.hpp"
#include "keelpost/status.hpp"
#include "shell/shell.hpp"

namespace desktop {

inline constexpr const char* version = "0.1.0";

class App {
public:
    App() = default;
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Called once by the shell before the page can call anything.
    void startup(shell::Context& ctx);

    // Registers every bound method under its name.
    void bindTo(shell::Methods& methods);

    // Panel connection.
    keelpost::Status GetStatus();
    core::Result<keelpost::Status> Login(std::string address, std::string token);
    core::Result<void> Logout();
    void OpenPanel(std::string path);
    core::Result<keelpost::Value> Call(std::string method, std::string path, std::string body);

    // Project folders.
    std::optional<std::vector<std::string>> Folders();
    core::Result<std::string> AddFolder();
    core::Result<void> RemoveFolder(std::string path);
    std::optional<std::vector<LocalProject>> Projects();

    // Cloning into the clone folder, over whichever transport the computer's Git login allows.
    core::Result<CloneResult> Clone(std::string https, std::string ssh, std::string name);
    std::string CloneDir();
    core::Result<std::string> ChooseCloneDir();

    // Files of a project.
    core::Result<std::vector<Entry>> ListDir(std::string path);
    core::Result<FileContent> ReadFile(std::string path);
    core::Result<void> SaveFile(std::string path, std::string text);
    core::Result<void> Reveal(std::string path);
    core::Result<void> OpenInEditor(std::string path);

    // Git.
    core::Result<GitInfo> GitStatus(std::string folder);
    core::Result<void> GitFetch(std::string folder);
    core::Result<std::string> GitPull(std::string folder);
    core::Result<std::string> GitCommitPush(std::string folder, std::string message);

    // Analysis of a project and the files it would add.
    core::Result<keelpost::Analysis> Analyze(std::string dir, std::string sub);
    core::Result<std::vector<std::string>> WriteFiles(std::string dir, std::string sub);

    // The set-up wizard, one run at a time, its questions answered by the page.
    core::Result<void> StartSetup(SetupRequest request);
    void AnswerPrompt(int64_t id, std::string answer);
    void StopSetup();
    SetupStatus SetupState();

    // The cleaned absolute path when it lies in one of the user's folders or the clone folder.
    core::Result<std::string> allowed(const std::string& path);

    // A copy of the configuration, for tests and callers that only read it.
    config currentConfig();

private:
    // Writes the configuration as it is now; the caller must not hold mu, so that path checks
    // never wait for the disk.
    core::Result<void> saveConfig();
    void restoreLogin();
    shell::Context* context();

    shell::Context* ctx = nullptr;
    std::mutex mu;
    std::mutex saveMu;  // one save at a time, each of the newest state: saves stay in order
    // Swapped whole by sign-in and sign-out; each call reads it once and keeps its copy.
    std::atomic<keelpost::ClientPtr> client;
    config cfg;

    std::shared_ptr<setupSession> setup;  // the running set-up, under mu
    std::thread setupTask;                // its task; joined before the next one starts
    std::shared_ptr<setupRecord> setupLog = std::make_shared<setupRecord>();
    core::Context quitting;  // ends a run's waits when the program ends
};

// The window as the application wants it.
shell::WindowOptions windowOptions();

}  // namespace desktop
