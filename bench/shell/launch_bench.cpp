// Start-up and idle memory of the Keelpost window beside the floor, a bare WebKitGTK window
// loading a trivial page (floor_window), in one run with the two taking turns:
//   - launch: from starting the program to its first answered call (the floor's one message),
//     seen through KEELPOST_TRACE_CALLS, which both write once an answer has gone back;
//   - memory: PSS of the program and every process under it (the web and network processes),
//     read from /proc/*/smaps_rollup after the window has been idle for a while.
// Each program runs in a home of its own with no configuration (signed out, no folders).
//   bench_shell_launch [rounds]     (default 7; starts itself under xvfb-run without a display)
// KEELPOST_BENCH_VARIANTS=1 adds both programs with compositing forced on and off, which is
// what the window's compositing policy was chosen on.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "display.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kIdle = std::chrono::seconds(3);
constexpr int kStartLimitMs = 30000;

struct Program {
    std::string label;
    std::string path;
    std::vector<std::string> env;  // on top of the common environment
};

struct Sample {
    double launchMs = 0;
    double pssMB = 0;
};

std::map<int, int> parents() {
    std::map<int, int> out;
    DIR* d = ::opendir("/proc");
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        int pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
        std::string s((std::istreambuf_iterator<char>(f)), {});
        // The command name may hold spaces and parentheses; the fields after it do not.
        size_t close = s.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(s.substr(close + 2));
        char state;
        int ppid;
        if (rest >> state >> ppid) out[pid] = ppid;
    }
    ::closedir(d);
    return out;
}

// PSS in kB of `root` and everything under it.
long treePss(int root) {
    auto pp = parents();
    std::set<int> tree{root};
    for (bool grew = true; grew;) {
        grew = false;
        for (auto [pid, ppid] : pp)
            if (tree.count(ppid) && tree.insert(pid).second) grew = true;
    }
    long total = 0;
    for (int pid : tree) {
        std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
        std::string line;
        while (std::getline(f, line))
            if (line.rfind("Pss:", 0) == 0) total += std::atol(line.c_str() + 4);
    }
    return total;
}

// Each program keeps one home for the whole run, warmed by a first start that is not counted:
// a person's second start finds the toolkit's caches (shaders, fonts) already made.
struct Home {
    fs::path dir;
    explicit Home(const std::string& name) {
        std::string tmpl = "/tmp/keelpost-launch-" + name + "-XXXXXX";
        if (::mkdtemp(tmpl.data())) dir = tmpl;
        for (auto sub : {"home", "config", "data", "cache"}) fs::create_directories(dir / sub);
    }
    ~Home() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

bool runOnce(const Program& p, const fs::path& dir, Sample& out) {
    const std::string fifo = (dir / "calls").string();
    ::unlink(fifo.c_str());
    ::mkfifo(fifo.c_str(), 0600);
    // Opened before the program starts, so its first write never waits for a reader.
    int rd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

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
    env.push_back("KEELPOST_TRACE_CALLS=" + fifo);
    for (auto& e : p.env) env.push_back(e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    const auto t0 = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        char* argv[] = {const_cast<char*>(p.path.c_str()), nullptr};
        ::execve(p.path.c_str(), argv, envp.data());
        ::_exit(127);
    }
    bool ok = false;
    pollfd pfd{rd, POLLIN, 0};
    if (pid > 0 && ::poll(&pfd, 1, kStartLimitMs) == 1 && (pfd.revents & POLLIN)) {
        out.launchMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        std::this_thread::sleep_for(kIdle);
        out.pssMB = static_cast<double>(treePss(pid)) / 1024.0;
        ok = true;
    } else {
        std::fprintf(stderr, "%s: no answered call within %d s\n", p.label.c_str(), kStartLimitMs / 1000);
    }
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
    ::close(rd);
    ::unlink(fifo.c_str());
    return ok;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    bench_shell::needDisplay(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::string bin = KEELPOST_BIN;
    std::vector<Program> programs = {
        {"floor: bare WebKitGTK window", bin + "/floor_window", {}},
        {"Keelpost window", bin + "/keelpost-desktop", {}},
    };
    const char* variants = std::getenv("KEELPOST_BENCH_VARIANTS");
    if (variants && *variants && std::string_view(variants) != "0") {
        programs.push_back({"floor, compositing off", bin + "/floor_window", {"WEBKIT_DISABLE_COMPOSITING_MODE=1"}});
        programs.push_back({"Keelpost window, compositing on", bin + "/keelpost-desktop", {"KEELPOST_GPU=1"}});
        programs.push_back({"Keelpost window, compositing off", bin + "/keelpost-desktop", {"KEELPOST_GPU=0"}});
    }

    std::vector<std::unique_ptr<Home>> homes;
    for (size_t k = 0; k < programs.size(); ++k) {
        homes.push_back(std::make_unique<Home>(std::to_string(k)));
        Sample warm;
        runOnce(programs[k], homes[k]->dir, warm);
    }
    // runs[k][r]: program k in round r, when it started.
    std::vector<std::vector<std::optional<Sample>>> runs(programs.size(), std::vector<std::optional<Sample>>(rounds));
    for (int r = 0; r < rounds; ++r) {
        // Taking turns, and changing who goes first, spreads the machine's drift over all.
        for (size_t i = 0; i < programs.size(); ++i) {
            size_t k = (r % 2 == 0) ? i : programs.size() - 1 - i;
            Sample s;
            if (runOnce(programs[k], homes[k]->dir, s)) runs[k][r] = s;
        }
    }

    // Each figure's median, and the median of its ratios to the floor of the same round,
    // which the machine's drift (other work on it) disturbs least.
    auto figure = [&](size_t k, double Sample::*field) {
        std::vector<double> v, ratio;
        for (int r = 0; r < rounds; ++r) {
            if (!runs[k][r]) continue;
            v.push_back((*runs[k][r]).*field);
            if (runs[0][r] && (*runs[0][r]).*field > 0) ratio.push_back((*runs[k][r]).*field / ((*runs[0][r]).*field));
        }
        return std::pair{median(v), median(ratio)};
    };
    auto started = [&](size_t k) { return std::any_of(runs[k].begin(), runs[k].end(), [](auto& s) { return s.has_value(); }); };
    if (!started(0) || !started(1)) {
        std::fprintf(stderr, "the floor or the window did not start\n");
        return 1;
    }
    std::printf("start-up and idle memory, %d runs each, taking turns (medians; ratios to the floor of the same round):\n", rounds);
    std::printf("  %-36s %10s %8s %12s %8s\n", "", "launch ms", "ratio", "idle PSS MB", "ratio");
    for (size_t k = 0; k < programs.size(); ++k) {
        if (!started(k)) continue;
        auto [ms, msRatio] = figure(k, &Sample::launchMs);
        auto [mb, mbRatio] = figure(k, &Sample::pssMB);
        std::printf("  %-36s %10.0f %8.2f %12.1f %8.2f\n", programs[k].label.c_str(), ms, msRatio, mb, mbRatio);
    }
    const double lr = figure(1, &Sample::launchMs).second, mr = figure(1, &Sample::pssMB).second;
    std::printf("  launch to first answered call: window / floor %.2f, goal <= 1.15 %s\n", lr, lr <= 1.15 ? "ok" : "OVER GOAL");
    std::printf("  idle PSS of all processes:     window / floor %.2f, goal <= 1.10 %s\n", mr, mr <= 1.10 ? "ok" : "OVER GOAL");
    return 0;
}
