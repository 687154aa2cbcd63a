#pragma once
// Running a window program from a benchmark: a home of its own, the program started with an
// environment that keeps it off the user's settings and keyring, the calls it answers read
// through KEELPOST_TRACE_CALLS, and the memory and CPU time of its whole process tree (the
// program, its web and network processes).

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace bench_shell {

using Clock = std::chrono::steady_clock;

inline double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The fields of /proc/<pid>/stat after the command name, which may hold spaces and
// parentheses; the fields after it do not. Empty when the process is gone.
inline std::string statFields(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), {});
    size_t close = s.rfind(')');
    return close == std::string::npos || close + 2 > s.size() ? std::string() : s.substr(close + 2);
}

inline std::map<int, int> parents() {
    std::map<int, int> out;
    DIR* d = ::opendir("/proc");
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        int pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::istringstream rest(statFields(pid));
        char state;
        int ppid;
        if (rest >> state >> ppid) out[pid] = ppid;
    }
    ::closedir(d);
    return out;
}

// `root` and every process under it.
inline std::set<int> processTree(int root) {
    auto pp = parents();
    std::set<int> tree{root};
    for (bool grew = true; grew;) {
        grew = false;
        for (auto [pid, ppid] : pp)
            if (tree.count(ppid) && tree.insert(pid).second) grew = true;
    }
    return tree;
}

// PSS in kB of `root` and everything under it.
inline long treePss(int root) {
    long total = 0;
    for (int pid : processTree(root)) {
        std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
        std::string line;
        while (std::getline(f, line))
            if (line.rfind("Pss:", 0) == 0) total += std::atol(line.c_str() + 4);
    }
    return total;
}

// CPU time (user and system, in clock ticks) of each process in the tree of `root`, all its
// threads included.
inline std::map<int, long> treeCpu(int root) {
    std::map<int, long> out;
    for (int pid : processTree(root)) {
        std::istringstream rest(statFields(pid));
        std::string field;
        // Fields 3 to 13 come before utime and stime.
        for (int i = 3; i <= 13 && rest >> field; ++i) {}
        long utime = 0, stime = 0;
        if (rest >> utime >> stime) out[pid] = utime + stime;
    }
    return out;
}

// A folder of its own for one program, holding its home and XDG folders; removed at the end.
struct Home {
    std::filesystem::path dir;
    explicit Home(const std::string& name) {
        std::string tmpl = "/tmp/keelpost-" + name + "-XXXXXX";
        if (::mkdtemp(tmpl.data())) dir = tmpl;
        for (auto sub : {"home", "config", "data", "cache"}) std::filesystem::create_directories(dir / sub);
    }
    Home(const Home&) = delete;
    Home& operator=(const Home&) = delete;
    ~Home() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// One start of a program in a home, stopped when this goes. The start time is taken just
// before the fork.
class Running {
public:
    Running(const std::string& path, const std::filesystem::path& dir, const std::vector<std::string>& extraEnv) {
        fifo_ = (dir / "calls").string();
        ::unlink(fifo_.c_str());
        ::mkfifo(fifo_.c_str(), 0600);
        // Opened before the program starts, so its first write never waits for a reader.
        calls_ = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // A writer of our own, so the reading end never reports a hang-up between the
        // program's writes (each of them opens and closes the fifo).
        holder_ = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);

        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string_view v(*e);
            if (v.starts_with("KEELPOST_") || v.starts_with("HOME=") || v.starts_with("XDG_")) continue;
            env.emplace_back(v);
        }
        env.push_back("HOME=" + (dir / "home").string());
        env.push_back("XDG_CONFIG_HOME=" + (dir / "config").string());
        env.push_back("XDG_DATA_HOME=" + (dir / "data").string());
        env.push_back("XDG_CACHE_HOME=" + (dir / "cache").string());
        env.push_back("GSETTINGS_BACKEND=memory");
        env.push_back("KEELPOST_NO_KEYRING=1");
        env.push_back("KEELPOST_TRACE_CALLS=" + fifo_);
        for (auto& e : extraEnv) env.push_back(e);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        started = Clock::now();
        pid = ::fork();
        if (pid == 0) {
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
            ::execve(path.c_str(), argv, envp.data());
            ::_exit(127);
        }
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    ~Running() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            for (int i = 0; i < 100; ++i) {
                if (::waitpid(pid, nullptr, WNOHANG) == pid) break;
                if (i == 99) {
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, nullptr, 0);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        if (holder_ >= 0) ::close(holder_);
        if (calls_ >= 0) ::close(calls_);
        ::unlink(fifo_.c_str());
    }

    // Waits up to `ms` for an answered call to be there to read; false when none came.
    bool waitForCall(int ms) const {
        if (pid <= 0 || calls_ < 0) return false;
        pollfd pfd{calls_, POLLIN, 0};
        return ::poll(&pfd, 1, ms) == 1 && (pfd.revents & POLLIN);
    }

    // The names of the calls answered since the last look, in order.
    std::vector<std::string> takeCalls() {
        std::vector<std::string> names;
        char buf[4096];
        for (ssize_t n; calls_ >= 0 && (n = ::read(calls_, buf, sizeof buf)) > 0;) pending_.append(buf, static_cast<size_t>(n));
        for (size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
            names.push_back(pending_.substr(0, nl));
            pending_.erase(0, nl + 1);
        }
        return names;
    }

    pid_t pid = -1;
    Clock::time_point started;

private:
    std::string fifo_;
    int calls_ = -1;
    int holder_ = -1;
    std::string pending_;
};

}  // namespace bench_shell
