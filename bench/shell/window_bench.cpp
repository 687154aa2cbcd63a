// Round trip of one bound call through the real window: a page makes sequential calls of a
// method that does nothing, answered at once and handed to a worker thread, and times them
// with performance.now() beside WebKit's own message round trip. Needs a display:
//   xvfb-run -a bench_shell_window [calls]
// Prints the median with the 10th and 90th percentiles of each, and their ratio (the median of
// the ratios of neighbouring blocks, which the machine's drift affects least) against the goal.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "display.hpp"
#include "shell/shell.hpp"

using shell::json;

namespace {

const char kIndex[] = R"(<!doctype html><meta charset="utf-8"><title>bench</title>
<script type="module" src="/assets/bench.js"></script><body>bench</body>)";

// WebKit coarsens performance.now() to whole milliseconds, so calls are timed in blocks of
// 400 (about 90 ms, which that step moves by about 1%); the median is taken over the blocks'
// mean per call.
constexpr int kBlock = 400;

const char kScript[] = R"JS(
const k = window.keelpost;
const [n, size] = await k.call('Calls');
for (let i = 0; i < 300; i++) await k.call('Ping', [i]), await k.call('PingWorker', [i]);
// The floor beside it: a message the shell answers at once on its main thread, with no
// method and no worker thread, i.e. WebKit's own message round trip.
const port = window.webkit.messageHandlers.keelpost;
const block = [], worker = [], floor = [];
for (let i = 0; i < n / size; i++) {
  let a = performance.now();
  for (let j = 0; j < size; j++) await k.call('Ping', [j]);
  block.push((performance.now() - a) / size);
  a = performance.now();
  for (let j = 0; j < size; j++) await port.postMessage('["ready"]');
  floor.push((performance.now() - a) / size);
  a = performance.now();
  for (let j = 0; j < size; j++) await k.call('PingWorker', [j]);
  worker.push((performance.now() - a) / size);
}
await k.call('Report', [block, worker, floor]);
)JS";

const shell::Asset kPage[] = {
    {"index.html", "text/html", kIndex},
    {"assets/bench.js", "text/javascript", kScript},
};

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
    bench_shell::needDisplay(argc, argv);
    const int calls = argc > 1 ? std::atoi(argv[1]) : 24000;
    std::vector<double> block, worker, floor;
    std::atomic<bool> done{false};

    shell::Methods m;
    m.add("Calls", [&](const json&) -> core::Result<json> { return json::array({calls, kBlock}); });
    // The same method twice: answered where the call arrives, as the methods that only read
    // the application's memory are, and on a worker thread, as those that may block are.
    m.add(
        "Ping", [](const json& a) -> core::Result<json> { return a.at(0); }, shell::Runs::atOnce);
    m.add("PingWorker", [](const json& a) -> core::Result<json> { return a.at(0); });
    m.add("Report", [&](const json& a) -> core::Result<json> {
        block = a.at(0).get<std::vector<double>>();
        worker = a.at(1).get<std::vector<double>>();
        floor = a.at(2).get<std::vector<double>>();
        done = true;
        ::kill(::getpid(), SIGTERM);
        return json(nullptr);
    });
    shell::Options opts{.window = {.title = "bench", .width = 400, .height = 300}, .methods = &m, .assets = kPage};
    auto ran = shell::runWindow(opts);
    if (!ran) {
        std::fprintf(stderr, "Error: %s\n", ran.error().text().c_str());
        return 1;
    }
    if (!done) {
        std::fprintf(stderr, "the page did not finish\n");
        return 1;
    }
    std::printf("window call round trip over %zu blocks of %d sequential calls, ms per call:\n", block.size(), kBlock);
    auto row = [](const char* what, const std::vector<double>& v, const char* note) {
        std::printf("  %-16s median %.3f  p10 %.3f  p90 %.3f%s\n", what, quantile(v, 0.5), quantile(v, 0.1), quantile(v, 0.9), note);
    };
    row("bound call", block, "  (answered at once)");
    row("on a worker", worker, "  (handed to a worker thread)");
    row("WebKit floor", floor, "  (answered at once on the main thread)");
    auto ratio = [&](const std::vector<double>& v) {
        std::vector<double> ratios;
        for (size_t i = 0; i < v.size() && i < floor.size(); ++i)
            if (floor[i] > 0) ratios.push_back(v[i] / floor[i]);
        return quantile(ratios, 0.5);
    };
    const double atOnce = ratio(block);
    std::printf("  ratio call/floor %.3f (median of paired blocks), goal <= 1.10 %s\n", atOnce, atOnce <= 1.10 ? "ok" : "OVER GOAL");
    std::printf("  ratio worker/floor %.3f (the hop a method that may block pays)\n", ratio(worker));
    return 0;
}
