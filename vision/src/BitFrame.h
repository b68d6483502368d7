// A packed binary image: pixel i (row-major) is bit i % 32 of word i / 32,
// least significant bit first. Made by the thresholding kernels and read by
// the connected-component labeller.
#pragma once

#include <cstdint>

class CBitFrame {
 public:
  CBitFrame() = default;
  ~CBitFrame();
  CBitFrame(const CBitFrame&) = delete;
  CBitFrame& operator=(const CBitFrame&) = delete;

  // Sizes the frame for width x height pixels, i.e. width * height / 32
  // words (truncated). Memory is kept (with its contents) when it already
  // holds that many words; otherwise new zeroed words, 32-byte aligned,
  // replace it. Never shrinks. Returns 1, or 0 for negative sizes, a count
  // beyond int32 or failed allocation (then the frame is left as it was).
  int EnsureSize(int width, int height);

  uint32_t* Words() { return words_; }
  const uint32_t* Words() const { return words_; }
  int32_t Capacity() const { return capacity_; }  // words allocated
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }

 private:
  uint32_t* words_ = nullptr;
  int32_t capacity_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
};
