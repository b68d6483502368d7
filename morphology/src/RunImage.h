// Run-length image: every row of a binary mask as a sorted list of runs.
#pragma once

#include <cstdint>
#include <memory>

namespace keltor {

// First and last column of a run, both inclusive. 16-bit columns limit the
// width to 32767.
struct Run {
  int16_t first;
  int16_t last;
};
static_assert(sizeof(Run) == 4);

inline bool operator==(Run a, Run b) { return a.first == b.first && a.last == b.last; }

// A borrowed, read-only run list.
struct RowView {
  const Run* runs;
  int count;
};

// Row capacity of an image of the given width: a row of maximal runs (at
// least one background pixel between two runs) never has more.
constexpr int RowCapacity(int width) { return width / 2 + 1; }

// Runs are sorted by column and never overlap; they may touch. Every row owns
// a block of RowCapacity(width) slots in one pool, allocated on construction.
class RunImage {
 public:
  // All rows empty.
  RunImage(int width, int height);

  RunImage(const RunImage&) = delete;
  RunImage& operator=(const RunImage&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  int capacity() const { return RowCapacity(width_); }

  Run* runs(int y) { return rows_[y].runs; }
  const Run* runs(int y) const { return rows_[y].runs; }
  int count(int y) const { return rows_[y].count; }
  void setCount(int y, int count);
  RowView row(int y) const { return {rows_[y].runs, rows_[y].count}; }

  // Replaces row y by a copy of the given runs (at most capacity()).
  void assignRow(int y, RowView row);
  // Copies every row of other, which has the same size.
  void copyFrom(const RunImage& other);

 private:
  struct RowEntry {
    int32_t count;
    Run* runs;  // start of the row's block in the pool
  };

  std::unique_ptr<Run[]> pool_;
  std::unique_ptr<RowEntry[]> rows_;
  int32_t width_;
  int32_t height_;
};

}  // namespace keltor
