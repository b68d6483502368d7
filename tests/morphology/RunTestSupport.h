// Printing and building run lists in tests.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "NaiveMorphology.h"
#include "RunImage.h"

namespace keltor {

// For gtest messages (found by argument-dependent lookup).
inline void PrintTo(const Run& r, std::ostream* os) { *os << r.first << ".." << r.last; }

namespace test {

using Runs = std::vector<Run>;

inline RowView View(const Runs& runs) { return {runs.data(), static_cast<int>(runs.size())}; }

// A copy of a run list followed by the end marker, as the merges read lists.
class TerminatedRuns {
 public:
  explicit TerminatedRuns(const Runs& runs) : runs_(runs) { runs_.push_back(kEndRun); }
  RowView view() const { return {runs_.data(), static_cast<int>(runs_.size()) - 1}; }

 private:
  Runs runs_;
};

inline Runs ToRuns(RowView row) { return Runs(row.runs, row.runs + row.count); }

// The mask, one text line per row ('#' foreground), for failure messages.
inline std::string Render(const Mask& m, int width, int height) {
  std::string s;
  for (int y = 0; y < height; ++y) {
    s += '\n';
    for (int x = 0; x < width; ++x) s += m[static_cast<size_t>(y) * width + x] ? '#' : '.';
  }
  return s;
}

// Same foreground, and every output byte 0 or 255.
inline ::testing::AssertionResult SameMask(const Mask& got, const Mask& want, int width,
                                           int height) {
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] != 0 && got[i] != 255)
      return ::testing::AssertionFailure() << "byte " << i << " is " << int(got[i]);
  }
  for (size_t i = 0; i < got.size(); ++i) {
    if ((got[i] != 0) != (want[i] != 0)) {
      auto f = ::testing::AssertionFailure();
      f << "first difference at x=" << i % width << " y=" << i / width;
      if (width <= 80 && height <= 40)
        f << "\ngot:" << Render(got, width, height) << "\nwant:" << Render(want, width, height);
      return f;
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace test
}  // namespace keltor
