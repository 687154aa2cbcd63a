// The project list in the real window: 20,000 project folders against a folder with none, the
// two taking turns, each in a home of its own whose configuration names its folder.
//   - Projects: from starting the program to the `Projects` call answered (KEELPOST_TRACE_CALLS);
//   - idle page: from the start to the end of the last CPU the window's process tree (the
//     program, its web and network processes) used before a quiet spell of half a second;
//   - memory: PSS of that tree once idle.
// Beside them the `Projects` call itself, timed in this process on the same folders: the list
// and its JSON text, which is what the window's call does.
//   bench_shell_sidebar [rounds] [folders]   (defaults 5 and 20000; starts itself under xvfb-run
//                                             without a display)
// KEELPOST_BENCH_SHOT=<file.png> saves a picture of the screen once the last large list is
// idle (ImageMagick's import), to see that the list is drawn.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/config.hpp"
#include "desktop/projects.hpp"
#include "display.hpp"
#include "process.hpp"
#include "shell/jsontext.hpp"

namespace fs = std::filesystem;
using bench_shell::Clock;
using bench_shell::Home;
using bench_shell::median;
using bench_shell::msBetween;

namespace {

// /proc counts CPU time in ticks of 10 ms, so a sample every 20 ms sees any work of a tick.
constexpr auto kSampleEvery = std::chrono::milliseconds(20);
constexpr auto kQuiet = std::chrono::milliseconds(500);
constexpr auto kLimit = std::chrono::seconds(90);
constexpr int kCallsPerRound = 3;

struct Sample {
    double projectsMs = 0;
    double idleMs = 0;
    double pssMB = 0;
};

struct Case {
    std::string label;
    Home home;
    fs::path folder;
    explicit Case(std::string l, const std::string& name) : label(std::move(l)), home(name), folder(home.dir / "projects") {}
    std::string cloneDir() const { return (home.dir / "home" / "Keelpost").string(); }
};

std::string thousands(int n) {
    std::string s = std::to_string(n);
    for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) s.insert(static_cast<size_t>(i), ",");
    return s;
}

// Small project folders of a few kinds, one marker file each.
void makeProjects(const fs::path& root, int n) {
    static const std::pair<const char*, const char*> kinds[] = {
        {"package.json", "{}"}, {"go.mod", "module x\n"}, {"composer.json", "{}"}, {"index.html", "<!doctype html>"}};
    const int width = static_cast<int>(std::to_string(n).size());
    for (int i = 0; i < n; ++i) {
        std::string num = std::to_string(i);
        fs::path dir = root / ("project-" + std::string(static_cast<size_t>(width) - num.size(), '0') + num);
        fs::create_directories(dir);
        auto [file, text] = kinds[i % 4];
        std::ofstream(dir / file) << text;
    }
}

// The window's own configuration file, naming the case's folder as the one to look in.
void writeConfigFor(const Case& c) {
    desktop::config cfg;
    cfg.Folders = std::vector<std::string>{c.folder.string()};
    cfg.CloneDir = c.cloneDir();
    fs::path dir = c.home.dir / "config" / "keelpost-desktop";
    fs::create_directories(dir);
    std::ofstream(dir / "config.json") << desktop::encodeConfig(cfg);
}

// The `Projects` call as the window makes it, in milliseconds.
double timeProjects(const Case& c, size_t& entries) {
    const auto t0 = Clock::now();
    auto list = desktop::findProjects({c.folder.string()}, c.cloneDir());
    nlohmann::ordered_json j = list ? nlohmann::ordered_json(*list) : nlohmann::ordered_json(nullptr);
    std::string text = shell::jsonText(j);
    const double ms = msBetween(t0, Clock::now());
    entries = list ? list->size() : 0;
    if (text.empty()) std::fprintf(stderr, "the list gave no JSON text\n");
    return ms;
}

bool exited(int pid) {
    std::string fields = bench_shell::statFields(pid);
    return fields.empty() || fields[0] == 'Z';
}

void screenshot(const std::string& file) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execlp("import", "import", "-window", "root", file.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "could not save the screen to %s (is ImageMagick's import there?)\n", file.c_str());
}

bool runOnce(const std::string& program, const Case& c, Sample& out, const char* shot) {
    bench_shell::Running run(program, c.home.dir, {});
    if (run.pid <= 0) return false;
    std::optional<Clock::time_point> projects;
    std::map<int, long> ticks;  // per process, at the last sample
    auto lastBusy = run.started;
    for (auto next = run.started + kSampleEvery;; next += kSampleEvery) {
        // Waiting on the calls between samples sees the answer when it comes, not at the next sample.
        for (auto now = Clock::now(); now < next; now = Clock::now()) {
            int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count());
            if (!run.waitForCall(ms)) continue;
            const auto at = Clock::now();
            for (auto& name : run.takeCalls())
                if (name == "Projects" && !projects) projects = at;
        }
        const auto now = Clock::now();
        auto cpu = bench_shell::treeCpu(run.pid);
        // Compared process by process: one that ends takes its ticks out of any total.
        for (auto [pid, t] : cpu) {
            auto was = ticks.find(pid);
            if (was == ticks.end() ? t > 0 : t > was->second) lastBusy = now;
        }
        ticks = std::move(cpu);
        if (projects && now - std::max(lastBusy, *projects) >= kQuiet) break;
        if (exited(run.pid)) {
            std::fprintf(stderr, "%s: the window ended before its page was idle\n", c.label.c_str());
            return false;
        }
        if (now - run.started > kLimit) {
            std::fprintf(stderr, "%s: %s within %lld s\n", c.label.c_str(), projects ? "no idle page" : "no Projects answer",
                         static_cast<long long>(kLimit.count()));
            return false;
        }
    }
    out.projectsMs = msBetween(run.started, *projects);
    out.idleMs = msBetween(run.started, std::max(lastBusy, *projects));
    out.pssMB = static_cast<double>(bench_shell::treePss(run.pid)) / 1024.0;
    if (shot) screenshot(shot);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bench_shell::needDisplay(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20000;
    const std::string program = std::string(KEELPOST_BIN) + "/keelpost-desktop";
    const char* shotEnv = std::getenv("KEELPOST_BENCH_SHOT");
    const char* shot = shotEnv && *shotEnv ? shotEnv : nullptr;

    Case none("empty folder", "sidebar-empty");
    Case many(thousands(count) + " folders", "sidebar-many");
    fs::create_directories(none.folder);
    makeProjects(many.folder, count);
    writeConfigFor(none);
    writeConfigFor(many);
    size_t entries = 0;
    timeProjects(many, entries);
    if (entries != static_cast<size_t>(count)) {
        std::fprintf(stderr, "%zu of the %d folders are listed as projects\n", entries, count);
        return 1;
    }

    // One start each first, not counted: later starts find the toolkit's caches made and the
    // folders in the page cache, as a person's second start would.
    const Case* cases[] = {&none, &many};
    for (auto* c : cases) {
        Sample warm;
        runOnce(program, *c, warm, nullptr);
    }
    // runs[k][r]: case k in round r.
    std::vector<std::vector<std::optional<Sample>>> runs(2, std::vector<std::optional<Sample>>(rounds));
    std::vector<double> callMs;
    for (int r = 0; r < rounds; ++r) {
        // Taking turns, and changing who goes first, spreads the machine's drift over both.
        for (int i = 0; i < 2; ++i) {
            int k = r % 2 == 0 ? i : 1 - i;
            Sample s;
            if (runOnce(program, *cases[k], s, k == 1 && r == rounds - 1 ? shot : nullptr)) runs[k][r] = s;
        }
        for (int i = 0; i < kCallsPerRound; ++i) callMs.push_back(timeProjects(many, entries));
    }

    auto figure = [&](int k, double Sample::*field) {
        std::vector<double> v;
        for (auto& s : runs[k])
            if (s) v.push_back((*s).*field);
        return v.empty() ? std::optional<double>() : median(v);
    };
    if (!figure(0, &Sample::idleMs) || !figure(1, &Sample::idleMs)) {
        std::fprintf(stderr, "the window did not reach an idle page in one of the cases\n");
        return 1;
    }
    const double call = median(callMs);
    // Ratios and differences within a round, which the machine's drift disturbs least.
    std::vector<double> ratio, extraMB;
    for (int r = 0; r < rounds; ++r) {
        if (!runs[0][r] || !runs[1][r]) continue;
        ratio.push_back(runs[1][r]->idleMs / (runs[0][r]->idleMs + call));
        extraMB.push_back(runs[1][r]->pssMB - runs[0][r]->pssMB);
    }
    if (ratio.empty()) {
        std::fprintf(stderr, "no round has both cases\n");
        return 1;
    }

    std::printf("the project list in the real window, %d runs each, taking turns (medians):\n", rounds);
    std::printf("  %-24s %12s %14s %12s\n", "", "Projects ms", "idle page ms", "idle PSS MB");
    for (int k = 0; k < 2; ++k)
        std::printf("  %-24s %12.0f %14.0f %12.1f\n", cases[k]->label.c_str(), *figure(k, &Sample::projectsMs), *figure(k, &Sample::idleMs),
                    *figure(k, &Sample::pssMB));
    // Each round's idle times, to show how far the machine's drift moved them.
    std::printf("  idle page ms by round, empty / %s:", thousands(count).c_str());
    for (int r = 0; r < rounds; ++r) {
        auto ms = [](const std::optional<Sample>& s) { return s ? std::to_string(static_cast<long>(s->idleMs)) : std::string("-"); };
        std::printf(" %s/%s", ms(runs[0][r]).c_str(), ms(runs[1][r]).c_str());
    }
    std::printf("\n");
    std::printf("  the Projects call in this process on the %s folders: %.1f ms (median of %zu)\n", thousands(count).c_str(), call,
                callMs.size());
    const double rr = median(ratio), mb = median(extraMB);
    std::printf("  idle page, %s vs empty + Projects: %.2f, goal <= 1.5 %s\n", thousands(count).c_str(), rr,
                rr <= 1.5 ? "ok" : "OVER GOAL");
    std::printf("  memory above the empty list: %.0f MB, goal <= 60 %s\n", mb, mb <= 60 ? "ok" : "OVER GOAL");
    return 0;
}
