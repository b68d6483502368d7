// CBitFrame: sizing, alignment and the never-shrinking memory.
#include <gtest/gtest.h>

#include <cstdint>

#include "BitFrame.h"

namespace {

// Looks at the whole capacity, which can be larger than the current width and height need.
bool AllZero(const CBitFrame& f) {
  for (int i = 0; i < f.Capacity(); ++i)
    if (f.Words()[i] != 0) return false;
  return true;
}

TEST(BitFrame_EnsureSize, allocatesZeroedAlignedWords) {
  CBitFrame f;
  ASSERT_EQ(f.EnsureSize(640, 480), 1);
  // One bit per pixel in 32-bit words: 640 * 480 / 32 = 9600.
  EXPECT_EQ(f.Capacity(), 9600);
  EXPECT_EQ(f.Width(), 640);
  EXPECT_EQ(f.Height(), 480);
  ASSERT_NE(f.Words(), nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(f.Words()) % 32, 0u);
  EXPECT_TRUE(AllZero(f));
}

TEST(BitFrame_EnsureSize, smallerSizeKeepsMemoryAndContents) {
  CBitFrame f;
  ASSERT_EQ(f.EnsureSize(640, 480), 1);
  uint32_t* words = f.Words();
  words[0] = 0xDEADBEEF;
  words[9599] = 0x12345678;
  // This size needs only 2400 words, so the marks in the first and last of the 9600 show that
  // nothing was moved or cleared.
  ASSERT_EQ(f.EnsureSize(320, 240), 1);
  EXPECT_EQ(f.Words(), words);
  EXPECT_EQ(f.Capacity(), 9600);
  EXPECT_EQ(f.Width(), 320);
  EXPECT_EQ(f.Height(), 240);
  EXPECT_EQ(f.Words()[0], 0xDEADBEEF);
  EXPECT_EQ(f.Words()[9599], 0x12345678u);
}

TEST(BitFrame_EnsureSize, largerSizeGivesNewZeroedWords) {
  CBitFrame f;
  ASSERT_EQ(f.EnsureSize(64, 2), 1);
  EXPECT_EQ(f.Capacity(), 4);
  // Marks the old last word: growing from 4 to 6 words must not carry it over.
  f.Words()[3] = 0xFFFFFFFF;
  ASSERT_EQ(f.EnsureSize(64, 3), 1);
  EXPECT_EQ(f.Capacity(), 6);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(f.Words()) % 32, 0u);
  EXPECT_TRUE(AllZero(f));
}

TEST(BitFrame_EnsureSize, wordCountIsTruncated) {
  struct Case {
    int width, height, capacity;
  };
  // The division is on the total and not row by row: 63 x 3 is 189 bits, so 5 words, where whole
  // words per row would give 3.
  const Case cases[] = {{33, 1, 1}, {31, 1, 0}, {1, 1, 0}, {32, 1, 1}, {63, 3, 5}, {0, 10, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    CBitFrame f;
    ASSERT_EQ(f.EnsureSize(c.width, c.height), 1);
    EXPECT_EQ(f.Capacity(), c.capacity);
    EXPECT_EQ(f.Width(), c.width);
    EXPECT_EQ(f.Height(), c.height);
    // A size with no full word succeeds but has no memory, so callers must expect a null pointer.
    EXPECT_EQ(f.Words() == nullptr, c.capacity == 0);
  }
}

TEST(BitFrame_EnsureSize, refusesNegativeAndHugeSizesWithoutChange) {
  CBitFrame f;
  ASSERT_EQ(f.EnsureSize(64, 1), 1);
  const uint32_t* words = f.Words();
  EXPECT_EQ(f.EnsureSize(-32, 1), 0);
  EXPECT_EQ(f.EnsureSize(32, -1), 0);
  // The 2^40 bits would wrap to 0 in a 32-bit product and pass for an empty frame.
  EXPECT_EQ(f.EnsureSize(1 << 30, 1 << 10), 0);  // 2^35 words
  EXPECT_EQ(f.Words(), words);
  EXPECT_EQ(f.Capacity(), 2);
  EXPECT_EQ(f.Width(), 64);
  EXPECT_EQ(f.Height(), 1);
}

}  // namespace
