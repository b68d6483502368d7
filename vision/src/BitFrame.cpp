/*
 * Manages the word buffer of a packed bit image, replacing it only when more words are needed and
 * changing the recorded size only after memory is secured.
 */
#include "BitFrame.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kAlignment = 32;

uint32_t* AllocateZeroedWords(int32_t count) {
  size_t bytes = static_cast<size_t>(count) * sizeof(uint32_t);
  // aligned_alloc expects a multiple of the alignment, so 10 words, 40 bytes, become 64.
  bytes = (bytes + kAlignment - 1) / kAlignment * kAlignment;
  void* words = std::aligned_alloc(kAlignment, bytes);
  if (words != nullptr) std::memset(words, 0, bytes);
  return static_cast<uint32_t*>(words);
}

}  // namespace

CBitFrame::~CBitFrame() { std::free(words_); }

int CBitFrame::EnsureSize(int width, int height) {
  if (width < 0 || height < 0) return 0;
  const int64_t needed = static_cast<int64_t>(width) * height / 32;
  if (needed > INT32_MAX) return 0;
  const int32_t count = static_cast<int32_t>(needed);
  if (words_ == nullptr || capacity_ < count) {
    // A zero-word frame needs no memory; it stays without data.
    uint32_t* words = count > 0 ? AllocateZeroedWords(count) : nullptr;
    if (count > 0 && words == nullptr) return 0;
    // Freed only after the new block exists, so a failed allocation keeps the old contents.
    std::free(words_);
    words_ = words;
    capacity_ = count;
  }
  width_ = width;
  height_ = height;
  return 1;
}
