/*
 * Runs the selected benchmarks through a console reporter that also remembers each one's time,
 * then prints our times beside the fastest reference that ran. Comparisons reach a shared list
 * during static initialisation and are read only after the run. The two meet by full benchmark
 * name, so a misspelt or filtered-out name gives no error: the row is left out or has no
 * reference.
 */
#include "CompareReporter.h"

#include <cstdio>
#include <limits>
#include <map>
#include <utility>

namespace lumeno::bench {
namespace {

// Keeps every run's real time per iteration (ns) besides printing as usual.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Aggregates such as the mean, and runs that were skipped with an error, are not single
      // timings and stay out of the table.
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      // The multiplier is units per second: 1e6 for microseconds, so 2.5 us becomes 2.5 * 1000 =
      // 2500 ns.
      const double ns =
          run.GetAdjustedRealTime() * (1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit));
      // Repetitions under one name overwrite each other, so the last one's time stands.
      times_[run.benchmark_name()] = ns;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  const std::map<std::string, double>& times() const { return times_; }

 private:
  std::map<std::string, double> times_;
};

void PrintComparisons(const std::map<std::string, double>& times,
                      const std::vector<Comparison>& comparisons) {
  std::printf("\n%-44s %12s %12s %8s %8s  %s\n", "comparison", "ours ns", "best ref ns", "ratio",
              "target", "fastest reference");
  for (const Comparison& c : comparisons) {
    auto mine = times.find(c.ours);
    if (mine == times.end()) continue;
    double best = std::numeric_limits<double>::infinity();
    std::string bestName = "-";
    for (const std::string& ref : c.references) {
      auto it = times.find(ref);
      if (it != times.end() && it->second < best) {
        best = it->second;
        bestName = ref;
      }
    }
    if (bestName == "-") {
      std::printf("%-44s %12.1f %12s %8s %8s  (no reference measured)\n", c.label.c_str(),
                  mine->second, "-", "-", "-");
      continue;
    }
    // Ours at 200 ns and a best reference at 300 ns give 1.50x; a ratio equal to the target
    // passes.
    const double ratio = best / mine->second;
    char target[16] = "-";
    if (c.target > 0) std::snprintf(target, sizeof target, "%.1fx", c.target);
    std::printf("%-44s %12.1f %12.1f %7.2fx %8s  %s%s\n", c.label.c_str(), mine->second, best,
                ratio, target, bestName.c_str(),
                (c.target > 0 && ratio < c.target) ? "  BELOW TARGET" : "");
  }
}

// A function-local static is built on first use, so files can register in whatever order their
// initialisers run.
std::vector<Comparison>& Registry() {
  static std::vector<Comparison> comparisons;
  return comparisons;
}

}  // namespace

bool RegisterComparison(Comparison comparison) {
  Registry().push_back(std::move(comparison));
  return true;
}

int RunAndCompare(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has already taken out the flags it knows, so what is left in argv is an error.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintComparisons(reporter.times(), Registry());
  benchmark::Shutdown();
  return 0;
}

}  // namespace lumeno::bench
