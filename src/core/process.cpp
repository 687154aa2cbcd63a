#include "core/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "core/files.hpp"
#include "core/text.hpp"

extern char** environ;

namespace core {
namespace {

std::string nameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// Secrets the program itself reads from its environment; no program it starts needs them.
bool secretVariable(const std::string& name) {
    return name == "KEELPOST_TOKEN" || name == "QEL_TOKEN" || name == "KEELPOST_CLOUDFLARE_TOKEN";
}

struct Spawned {
    pid_t pid = -1;
    int readFd = -1;
};

Result<Spawned> spawn(const Command& cmd, bool capture) {
    std::string path = cmd.program.find('/') == std::string::npos ? lookPath(cmd.program) : cmd.program;
    if (path.empty()) return fail("exec: " + quote(cmd.program) + ": executable file not found in $PATH");

    std::vector<std::string> envList = environmentWith(cmd.env);
    std::vector<char*> argv, envp;
    argv.push_back(const_cast<char*>(cmd.program.c_str()));
    for (auto& a : cmd.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : envList) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    int fds[2] = {-1, -1};
    if (capture && pipe2(fds, O_CLOEXEC) != 0) return fail("pipe: " + errnoText(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (capture) {
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    if (!cmd.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, cmd.dir.c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Children start with default signal handling, whatever a toolkit set up in this process.
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (capture) close(fds[1]);
    if (rc != 0) {
        if (capture) close(fds[0]);
        if (rc == ENOENT && !cmd.dir.empty()) {
            struct stat st;
            if (stat(cmd.dir.c_str(), &st) != 0) return fail("chdir " + cmd.dir + ": no such file or directory");
        }
        return fail("fork/exec " + path + ": " + errnoText(rc));
    }
    return Spawned{pid, capture ? fds[0] : -1};
}

std::optional<Error> waitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return Error("wait: " + errnoText(errno));
    }
    if (WIFEXITED(status)) {
        int code = WEXITSTATUS(status);
        if (code == 0) return std::nullopt;
        return Error::withDetail("exit status " + std::to_string(code), ExitStatus{code});
    }
    if (WIFSIGNALED(status)) {
        return Error::withDetail(std::string("signal: ") + strsignal(WTERMSIG(status)), ExitStatus{-1});
    }
    return Error("wait: unexpected status");
}

}  // namespace

std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        bool overridden = secretVariable(nameOf(entry));
        for (auto& x : extra)
            if (nameOf(x) == nameOf(entry)) overridden = true;
        if (!overridden) out.push_back(std::move(entry));
    }
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

std::string lookPath(const std::string& program) {
    const char* p = std::getenv("PATH");
    std::string pathVar = p ? p : "/usr/local/bin:/usr/bin:/bin";
    for (auto& dir : split(pathVar, ":")) {
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

Output run(const Command& cmd) {
    auto spawned = spawn(cmd, true);
    if (!spawned) return Output{"", "", spawned.error()};
    std::string text;
    char buf[65536];
    while (true) {
        ssize_t n = read(spawned->readFd, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    close(spawned->readFd);
    auto err = waitFor(spawned->pid);
    std::string trimmed(trim(text));
    return Output{std::move(trimmed), std::move(text), err};
}

Result<void> start(const Command& cmd) {
    auto spawned = spawn(cmd, false);
    if (!spawned) return std::unexpected(spawned.error());
    std::thread([pid = spawned->pid] { waitFor(pid); }).detach();
    return {};
}

const std::vector<std::string>& gitEnv() {
    // An empty GIT_ASKPASS also keeps Git from core.askPass and SSH_ASKPASS: a helper that
    // pops up a window, or waits on one nobody sees, must never be asked.
    static const std::vector<std::string> env = {
        "GIT_TERMINAL_PROMPT=0",
        "GIT_ASKPASS=",
        "SSH_ASKPASS=",
        "GIT_SSH_COMMAND=ssh -o BatchMode=yes -o StrictHostKeyChecking=accept-new -o ConnectTimeout=15",
    };
    return env;
}

}  // namespace core
