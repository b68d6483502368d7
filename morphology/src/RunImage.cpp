#include "RunImage.h"

#include <cassert>
#include <cstring>

namespace keltor {

RunImage::RunImage(int width, int height) : RunImage(width, height, RowsSetLater{}) {
  for (int y = 0; y < height; ++y) setCount(y, 0);
}

RunImage::RunImage(int width, int height, RowsSetLater)
    // The pool is left uninitialised: only the runs of a row and its end
    // marker are ever read.
    : pool_(std::make_unique_for_overwrite<Run[]>(static_cast<size_t>(height) * RowSlots(width))),
      rows_(std::make_unique_for_overwrite<RowEntry[]>(height)),
      width_(width),
      height_(height) {
  const int slots = RowSlots(width);
  for (int y = 0; y < height; ++y) rows_[y].runs = pool_.get() + static_cast<size_t>(y) * slots;
}

void RunImage::assignRow(int y, RowView row) {
  setCount(y, row.count);
  if (row.count > 0) std::memmove(rows_[y].runs, row.runs, sizeof(Run) * row.count);
}

void RunImage::copyFrom(const RunImage& other) {
  assert(other.width_ == width_ && other.height_ == height_);
  for (int y = 0; y < height_; ++y) assignRow(y, other.row(y));
}

}  // namespace keltor
