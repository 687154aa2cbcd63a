#pragma once
// Runs the registered benchmarks and prints, after the usual table, the ratio of each
// measured benchmark to its baseline from the same run: machine speed cancels out.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench_support {

struct Ratio {
    std::string measured;
    std::string baseline;
    double goal;  // the ratio should stay at or below this
};

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;  // real time per iteration, by run name
    void ReportRuns(const std::vector<Run>& runs) override {
        for (auto& r : runs)
            if (r.run_type == Run::RT_Iteration) times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

// Returns non-zero only when the benchmarks could not run; a ratio over its goal is reported, not failed.
inline int runWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios) {
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-44s %8s %6s\n", "ratio (measured / baseline)", "value", "goal");
    for (auto& r : ratios) {
        auto m = reporter.times.find(r.measured), b = reporter.times.find(r.baseline);
        if (m == reporter.times.end() || b == reporter.times.end() || b->second <= 0) continue;
        double value = m->second / b->second;
        std::printf("%-44s %8.2f %6.2f %s\n", (r.measured + " / " + r.baseline).c_str(), value, r.goal,
                    value <= r.goal ? "ok" : "OVER GOAL");
    }
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench_support
