// A benchmark main that runs every registered benchmark, then prints each of
// our figures beside its baseline's as a ratio (ours / baseline: below 1 is
// faster than the baseline).  A pair compares the mean real time, or the
// counter it names (both benchmarks set it, e.g. "p99_us").
//
//   TP_BENCHMARK_MAIN({{"BM_Ours", "BM_Baseline"}, {"BM_Ours", "BM_Baseline", "p99_us"}, ...})
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tp::bench {

struct Pair {
  std::string ours;
  std::string baseline;
  std::string counter = {};  // empty: mean real time in ns
};

// Sets |state|'s counters "p50_us" and "p99_us" from per-iteration samples
// in nanoseconds.
inline void report_percentiles(benchmark::State& state, std::vector<int64_t> samples_ns) {
  if (samples_ns.empty()) return;
  std::sort(samples_ns.begin(), samples_ns.end());
  const auto at = [&](size_t percent) {
    return static_cast<double>(samples_ns[samples_ns.size() * percent / 100]) / 1000.0;
  };
  state.counters["p50_us"] = at(50);
  state.counters["p99_us"] = at(99);
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      figures_[{run.benchmark_name(), ""}] = run.GetAdjustedRealTime();
      for (const auto& [name, counter] : run.counters) {
        figures_[{run.benchmark_name(), name}] = counter.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios(const std::vector<Pair>& pairs) const {
    std::printf("\n%-48s %-40s %12s %12s %8s\n", "ours", "baseline", "ours", "base", "ratio");
    for (const Pair& p : pairs) {
      auto ours = figures_.find({p.ours, p.counter});
      auto base = figures_.find({p.baseline, p.counter});
      if (ours == figures_.end() || base == figures_.end() || base->second == 0) continue;
      const std::string what = p.counter.empty() ? "" : " [" + p.counter + "]";
      std::printf("%-48s %-40s %12.1f %12.1f %8.2f\n", (p.ours + what).c_str(),
                  (p.baseline + what).c_str(), ours->second, base->second,
                  ours->second / base->second);
    }
  }

 private:
  // {benchmark, counter or "" for the mean real time in ns} -> figure
  std::map<std::pair<std::string, std::string>, double> figures_;
};

inline int run_with_ratios(int argc, char** argv, const std::vector<Pair>& pairs) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios(pairs);
  benchmark::Shutdown();
  return 0;
}

}  // namespace tp::bench

#define TP_BENCHMARK_MAIN(...)                                 \
  int main(int argc, char** argv) {                            \
    return ::tp::bench::run_with_ratios(argc, argv, __VA_ARGS__); \
  }
