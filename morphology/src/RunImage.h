// Run-length image: every row of a binary mask as a sorted list of runs.
#pragma once

#include <cassert>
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

// Follows the last run of a list (runs[count]) wherever the unions and
// intersections read it: it starts past every column, so the merges need no
// bounds checks.
inline constexpr Run kEndRun = {0x7fff, 0x7fff};

// Slots of one row block: the runs and the end marker.
constexpr int RowSlots(int width) { return RowCapacity(width) + 1; }

// Marks the end of runs[0 .. count - 1] (runs holds count + 1 slots).
inline RowView Terminate(Run* runs, int count) {
  runs[count] = kEndRun;
  return {runs, count};
}

// Runs are sorted by column and never overlap; they may touch. Every row owns
// a block of RowSlots(width) slots in one pool, allocated on construction, and
// is always followed by kEndRun.
class RunImage {
 public:
  // All rows empty.
  RunImage(int width, int height);

  // Rows left unset, for a caller that sets every row (setCount or
  // assignRow) before anything reads one, as MaskToRunImage does: saves
  // touching every row block twice.
  struct RowsSetLater {};
  RunImage(int width, int height, RowsSetLater);

  RunImage(const RunImage&) = delete;
  RunImage& operator=(const RunImage&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  int capacity() const { return RowCapacity(width_); }

  Run* runs(int y) { return rows_[y].runs; }
  const Run* runs(int y) const { return rows_[y].runs; }
  int count(int y) const { return rows_[y].count; }
  // Also writes the end marker after the runs.
  void setCount(int y, int count) {
    assert(count >= 0 && count <= capacity());
    rows_[y].count = count;
    rows_[y].runs[count] = kEndRun;
  }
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
