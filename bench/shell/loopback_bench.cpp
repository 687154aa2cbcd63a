// Round trip of one bound call over the loopback transport (keep-alive HTTP client, the
// way a browser page calls), beside the same call made directly on the method table.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "shell/loopback.hpp"

using shell::json;

namespace {

// Both benchmarks echo the same argument through a Ping table from pingTable, so the gap between
// their times is what the transport adds. The loopback one serves from a second thread, and also
// keeps each round trip's time for reportMedian.
const shell::Asset kPage[] = {{"index.html", "text/html", "<!doctype html><title>bench</title>"}};

shell::Methods pingTable() {
    shell::Methods m;
    m.add("Ping", [](const json& a) -> core::Result<json> { return a.at(0); });
    return m;
}

void reportMedian(benchmark::State& state, std::vector<double>& us) {
    std::sort(us.begin(), us.end());
    // An even count takes the upper middle: four samples give index 2, the third smallest.
    if (!us.empty()) state.counters["median_us"] = us[us.size() / 2];
}

void BM_DirectCall(benchmark::State& state) {
    auto m = pingTable();
    const json args = json::array({1});
    for (auto _ : state) benchmark::DoNotOptimize(m.invoke("Ping", args));
}
BENCHMARK(BM_DirectCall);

void BM_LoopbackCall(benchmark::State& state) {
    auto m = pingTable();
    shell::Options opts{.methods = &m, .assets = kPage};
    shell::LoopbackServer server(opts);
    // Port 0 lets the system pick a free port, so the client must ask for the number after
    // binding.
    if (!server.bind("127.0.0.1:0")) {
        state.SkipWithError("cannot listen");
        return;
    }
    std::thread runner([&] { server.run(); });
    httplib::Client c("127.0.0.1", server.port());
    c.set_keep_alive(true);
    c.set_tcp_nodelay(true);  // as browsers do
    const httplib::Headers h = {{"X-Keelpost-Token", server.token()}, {"Origin", server.origin()}};
    std::vector<double> us;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        auto res = c.Post("/rpc/Ping", h, "[1]", "application/json");
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        if (!res || res->status != 200) {
            state.SkipWithError("call failed");
            // Leaves the loop rather than the function, because destroying a still joinable thread
            // would terminate the process.
            break;
        }
    }
    reportMedian(state, us);
    // Must precede the join, which waits for run() to return.
    server.stop();
    runner.join();
}
BENCHMARK(BM_LoopbackCall)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
