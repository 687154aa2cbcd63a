/*
 * Starts other programs through posix_spawn and turns the way they end into an optional error.
 * spawn prepares arguments, environment and file actions, and a Spawned then owns the child and
 * the read end of its pipe. run reads the output to its end and then waits for the child. start
 * discards the output and releases the pid to reaper, whose thread polls a process descriptor for
 * each child. Both paths collect the status through waitFor, once per pid.
 */
#include "core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/files.hpp"
#include "core/text.hpp"

extern char** environ;

namespace core {
namespace {

// Without a "=" find gives npos, so the whole entry counts as the name.
std::string nameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// Secrets the program itself reads from its environment; no program it starts needs them.
bool secretVariable(const std::string& name) {
    return name == "KEELPOST_TOKEN" || name == "QEL_TOKEN" || name == "KEELPOST_CLOUDFLARE_TOKEN";
}

// Declared ahead because Spawned's destructor and wait() call it.
std::optional<Error> waitFor(pid_t pid);

// A started child and the read end of its output. Whoever holds it waits for the child, so
// none is left a zombie whatever way the holder leaves.
class Spawned {
public:
    Spawned(pid_t pid, int readFd) : pid_(pid), readFd_(readFd) {}
    // The source is left with -1 twice, so its destructor neither closes nor waits.
    Spawned(Spawned&& o) noexcept : pid_(std::exchange(o.pid_, -1)), readFd_(std::exchange(o.readFd_, -1)) {}
    Spawned& operator=(Spawned&&) = delete;
    ~Spawned() {
        // Closed before waiting: a child blocked on a full pipe then gets a write error instead of
        // hanging, and the wait can end.
        closeOutput();
        if (pid_ > 0) waitFor(pid_);
    }
    int output() const { return readFd_; }
    void closeOutput() {
        if (readFd_ >= 0) close(readFd_);
        // Makes a second call harmless; closing the old number again could hit a descriptor opened
        // since.
        readFd_ = -1;
    }
    std::optional<Error> wait() {
        closeOutput();
        // The pid is given up first, so the destructor does not wait again for a number the system
        // may have reused.
        return waitFor(std::exchange(pid_, -1));
    }
    // Hands the child over to someone else to wait for.
    pid_t release() { return std::exchange(pid_, -1); }

private:
    pid_t pid_;
    int readFd_;
};

Result<Spawned> spawn(const Command& cmd, bool capture) {
    // A program with a "/" is used as written. When it is relative, it resolves after the chdir
    // action below, so against cmd.dir.
    std::string path = cmd.program.find('/') == std::string::npos ? lookPath(cmd.program) : cmd.program;
    if (path.empty()) return fail("exec: " + quote(cmd.program) + ": executable file not found in $PATH");

    // argv and envp hold bare pointers into cmd and envList, so both must outlive the posix_spawn
    // call.
    std::vector<std::string> envList = environmentWith(cmd.env);
    std::vector<char*> argv, envp;
    argv.push_back(const_cast<char*>(cmd.program.c_str()));
    for (auto& a : cmd.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : envList) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    int fds[2] = {-1, -1};
    // Close-on-exec keeps these ends out of children started meanwhile by other threads; a stray
    // write end would keep run from seeing end of file. The dup2 copies in the child do not carry
    // the flag.
    if (capture && pipe2(fds, O_CLOEXEC) != 0) return fail("pipe: " + errnoText(errno));

    // Every step of the set-up can fail (out of memory); none may be skipped silently.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    // The posix_spawn family returns the error number instead of setting errno, hence
    // errnoText(rc).
    int rc = posix_spawn_file_actions_init(&actions);
    if (rc != 0) {
        if (capture) close(fds[0]), close(fds[1]);
        return fail("spawn: " + errnoText(rc));
    }
    rc = posix_spawnattr_init(&attr);
    if (rc != 0) {
        posix_spawn_file_actions_destroy(&actions);
        if (capture) close(fds[0]), close(fds[1]);
        return fail("spawn: " + errnoText(rc));
    }
    // Keeps the first failure and ignores later results, so one check after the last step is
    // enough.
    auto step = [&rc](int r) {
        if (rc == 0) rc = r;
    };
    step(posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0));
    if (capture) {
        // Both streams share one pipe, which preserves the order in which they were written.
        step(posix_spawn_file_actions_adddup2(&actions, fds[1], 1));
        step(posix_spawn_file_actions_adddup2(&actions, fds[1], 2));
    } else {
        step(posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0));
        step(posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0));
    }
    if (!cmd.dir.empty()) step(posix_spawn_file_actions_addchdir_np(&actions, cmd.dir.c_str()));
    // Children start with default signal handling, whatever a toolkit set up in this process.
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    step(posix_spawnattr_setsigdefault(&attr, &all));
    step(posix_spawnattr_setsigmask(&attr, &none));
    // Without these flags the two sets stored above would have no effect.
    step(posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
    if (rc != 0) {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (capture) close(fds[0]), close(fds[1]);
        return fail("spawn: " + errnoText(rc));
    }

    pid_t pid = -1;
    rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent's copy of the write end must go, or read in run would never report end of file.
    if (capture) close(fds[1]);
    if (rc != 0) {
        if (capture) close(fds[0]);
        // ENOENT can mean a missing program or a missing working folder; stat tells which, so the
        // message names the right one.
        if (rc == ENOENT && !cmd.dir.empty()) {
            struct stat st;
            if (stat(cmd.dir.c_str(), &st) != 0) return fail("chdir " + cmd.dir + ": no such file or directory");
        }
        return fail("fork/exec " + path + ": " + errnoText(rc));
    }
    return Spawned{pid, capture ? fds[0] : -1};
}

// Gives nothing for exit code 0. Exit code 3 gives "exit status 3" with ExitStatus{3}; death by a
// signal has no exit code and carries ExitStatus{-1}.
std::optional<Error> waitFor(pid_t pid) {
    // waitpid reads -1 as any child and 0 as the process group, which would take the status of a
    // child somebody else waits for.
    if (pid <= 0) return Error("wait: no process");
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
        // Replaced entries are dropped, not just followed by the new ones, since getenv finds the
        // first match: inherited LANG=de_DE with extra LANG=C leaves LANG=C alone.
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
        // An empty element means the current folder: "/bin::/opt" tries /bin, then ".", then /opt.
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        struct stat st;
        // Folders usually have the execute bit too, so the regular file test is needed besides
        // access.
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

Output run(const Command& cmd) {
    auto spawned = spawn(cmd, true);
    if (!spawned) return Output{"", "", spawned.error()};
    std::string text;
    char buf[65536];
    // Reading comes before waiting, as a child with more output than the pipe holds would
    // otherwise block forever. The end comes when the last holder of the write end closes it,
    // including the child's own children.
    while (true) {
        ssize_t n = read(spawned->output(), buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    auto err = spawned->wait();
    // trim returns a view into text, so the copy must be made before text is moved away.
    std::string trimmed(trim(text));
    return Output{std::move(trimmed), std::move(text), err};
}

namespace {

// Waits for every program started without waiting (editors, file managers) on one thread,
// woken by the kernel when one of them ends, instead of a thread per program.
class reaper {
public:
    static reaper& get() {
        static reaper r;
        return r;
    }

    void adopt(pid_t pid) {
        // Through syscall(): the C library header of this release declares it without C linkage.
        int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (fd < 0 || wake_ < 0) {
            // A kernel without process descriptors: the old way.
            if (fd >= 0) close(fd);
            std::thread([pid] { waitFor(pid); }).detach();
            return;
        }
        {
            std::lock_guard lk(mu_);
            // Added before the wake-up is written; the other way round, loop could rebuild its
            // list without this child and go back to sleep.
            adopted_.push_back({pid, fd});
        }
        uint64_t one = 1;
        (void)!write(wake_, &one, sizeof one);
    }

    ~reaper() {
        if (!thread_.joinable()) return;
        // Set before the write, so the thread finds it true once woken. Children still running are
        // left to run on.
        stop_ = true;
        uint64_t one = 1;
        (void)!write(wake_, &one, sizeof one);
        // Joined before the descriptors are closed, since loop polls them; after it adopted_ needs
        // no lock.
        thread_.join();
        close(wake_);
        for (auto& c : adopted_) close(c.fd);
    }

private:
    struct child {
        pid_t pid;
        int fd;
    };

    reaper() : wake_(eventfd(0, EFD_CLOEXEC)) {
        // Started in the constructor body, when the members loop uses have been constructed.
        if (wake_ >= 0) thread_ = std::thread([this] { loop(); });
    }

    void loop() {
        while (!stop_) {
            // Rebuilt each round with wake_ at index 0 and children from 1 on. The lock is
            // released before poll, so adopt is not held up by a sleeping thread.
            std::vector<pollfd> fds{{wake_, POLLIN, 0}};
            {
                std::lock_guard lk(mu_);
                for (auto& c : adopted_) fds.push_back({c.fd, POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
            if (fds[0].revents & POLLIN) {
                // Reading resets the counter, without which poll would return at once forever.
                // Several adoptions may share one wake-up, as the next round lists them all.
                uint64_t n;
                (void)!read(wake_, &n, sizeof n);
            }
            std::lock_guard lk(mu_);
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
                auto it = std::find_if(adopted_.begin(), adopted_.end(), [&](const child& c) { return c.fd == fds[i].fd; });
                if (it == adopted_.end()) continue;
                // Does not block for long, as the descriptor has already reported the end.
                waitFor(it->pid);
                close(it->fd);
                adopted_.erase(it);
            }
        }
    }

    int wake_;
    // Atomic because loop reads it without holding mu_.
    std::atomic<bool> stop_{false};
    // Guards adopted_, which adopt and the thread both change.
    std::mutex mu_;
    std::vector<child> adopted_;
    std::thread thread_;
};

}  // namespace

Result<void> start(const Command& cmd) {
    auto spawned = spawn(cmd, false);
    if (!spawned) return std::unexpected(spawned.error());
    // release() keeps Spawned's destructor from blocking here until the program ends. Its exit
    // status is not reported to the caller.
    reaper::get().adopt(spawned->release());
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
