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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "display.hpp"
#include "process.hpp"

namespace fs = std::filesystem;
using bench_shell::Clock;
using bench_shell::Home;
using bench_shell::median;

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

// Each program keeps one home for the whole run, warmed by a first start that is not counted:
// a person's second start finds the toolkit's caches (shaders, fonts) already made.
bool runOnce(const Program& p, const fs::path& dir, Sample& out) {
    bench_shell::Running run(p.path, dir, p.env);
    if (!run.waitForCall(kStartLimitMs)) {
        std::fprintf(stderr, "%s: no answered call within %d s\n", p.label.c_str(), kStartLimitMs / 1000);
        return false;
    }
    out.launchMs = bench_shell::msBetween(run.started, Clock::now());
    std::this_thread::sleep_for(kIdle);
    out.pssMB = static_cast<double>(bench_shell::treePss(run.pid)) / 1024.0;
    return true;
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
        homes.push_back(std::make_unique<Home>("launch-" + std::to_string(k)));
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
