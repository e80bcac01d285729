// A benchmark main that runs every registered benchmark, then prints each of
// our figures beside its baseline's as a ratio (ours / baseline: below 1 is
// faster than the baseline).
//
//   TP_BENCHMARK_MAIN({{"BM_Ours", "BM_Baseline"}, ...})
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tp::bench {

struct Pair {
  std::string ours;
  std::string baseline;
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration) ns_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios(const std::vector<Pair>& pairs) const {
    std::printf("\n%-48s %-40s %12s %12s %8s\n", "ours", "baseline", "ours ns", "base ns",
                "ratio");
    for (const Pair& p : pairs) {
      auto ours = ns_.find(p.ours);
      auto base = ns_.find(p.baseline);
      if (ours == ns_.end() || base == ns_.end() || base->second == 0) continue;
      std::printf("%-48s %-40s %12.1f %12.1f %8.2f\n", p.ours.c_str(), p.baseline.c_str(),
                  ours->second, base->second, ours->second / base->second);
    }
  }

 private:
  std::map<std::string, double> ns_;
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
