#pragma once
// Times a measured piece of work and its floor one after the other in each iteration, so that
// both see the same machine load, and reports each per iteration and their ratio as counters:
// wall-clock time ("ratio") and the thread's processor time, system calls included
// ("cpu_ratio"), which a busy machine disturbs far less.

#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <string>

namespace bench_support {

inline double threadCpuMicros() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// `name` prefixes the measured counters ("analyze" gives analyze_us and analyze_cpu_us); the
// floor's are direct_us and direct_cpu_us.
template <class Measured, class Floor>
void sideBySide(benchmark::State& state, const char* name, Measured measured, Floor floor) {
    using clock = std::chrono::steady_clock;
    double wall[2] = {0, 0}, cpu[2] = {0, 0};
    for (auto _ : state) {
        auto t0 = clock::now();
        double c0 = threadCpuMicros();
        auto result = measured();
        auto t1 = clock::now();
        double c1 = threadCpuMicros();
        auto floorResult = floor();
        auto t2 = clock::now();
        double c2 = threadCpuMicros();
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(floorResult);
        wall[0] += std::chrono::duration<double, std::micro>(t1 - t0).count();
        wall[1] += std::chrono::duration<double, std::micro>(t2 - t1).count();
        cpu[0] += c1 - c0;
        cpu[1] += c2 - c1;
    }
    double n = static_cast<double>(state.iterations());
    state.counters[std::string(name) + "_us"] = wall[0] / n;
    state.counters["direct_us"] = wall[1] / n;
    state.counters["ratio"] = wall[0] / wall[1];
    state.counters[std::string(name) + "_cpu_us"] = cpu[0] / n;
    state.counters["direct_cpu_us"] = cpu[1] / n;
    state.counters["cpu_ratio"] = cpu[0] / cpu[1];
}

}  // namespace bench_support
