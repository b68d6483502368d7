// The three scratch rows of one morphology call, each of an image's row
// slots (capacity and end marker): on the stack for narrow images, one heap
// block otherwise.
#pragma once

#include <memory>

#include "RunImage.h"

namespace keltor {

class ScratchRows {
 public:
  static constexpr int kRows = 3;

  explicit ScratchRows(int width) : capacity_(RowCapacity(width)) {
    const int rowSlots = RowSlots(width);
    const size_t slots = static_cast<size_t>(kRows) * rowSlots;
    Run* base = local_;
    if (slots > kLocalSlots) {
      heap_ = std::make_unique_for_overwrite<Run[]>(slots);
      base = heap_.get();
    }
    for (int i = 0; i < kRows; ++i) rows_[i] = base + static_cast<size_t>(i) * rowSlots;
  }

  ScratchRows(const ScratchRows&) = delete;
  ScratchRows& operator=(const ScratchRows&) = delete;

  Run* operator[](int i) const { return rows_[i]; }
  int capacity() const { return capacity_; }

 private:
  // 1024 bytes: images up to 167 pixels wide need no heap.
  static constexpr size_t kLocalSlots = 1024 / sizeof(Run);

  int capacity_;
  Run* rows_[kRows];
  std::unique_ptr<Run[]> heap_;
  Run local_[kLocalSlots];
};

}  // namespace keltor
