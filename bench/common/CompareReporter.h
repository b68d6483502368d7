// Ratios of our benchmarks to reference benchmarks (OpenCV) timed in the same
// run. Each benchmark file registers its comparisons next to its benchmarks;
// the shared main runs everything selected and then prints the table
// (reference time / our time, so above 1 means we are faster).
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace lumeno::bench {

struct Comparison {
  std::string label;
  std::string ours;                     // full benchmark name
  std::vector<std::string> references;  // full benchmark names; those not run are ignored
  double target = 0;                    // the ratio we aim for, 0 for none
};

// Call at static-initialisation time, e.g. from a namespace-scope initialiser.
bool RegisterComparison(Comparison comparison);

// Runs the benchmarks selected on the command line, then prints the table.
// Timings are reported, never judged: returns 0 unless the arguments are bad.
int RunAndCompare(int argc, char** argv);

}  // namespace lumeno::bench
