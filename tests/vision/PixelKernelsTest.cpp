// The pixel kernels: the scalar reference against hand-made cases, the SSE2
// twins against the scalar reference bit for bit over awkward lengths,
// thresholds and start offsets, and the choice of table.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "PixelKernels.h"

namespace {

// 307200 elements, a multiple of 128, so the lengths written as kFrame minus or plus a few fall
// just off a large block boundary and make a kernel finish a full frame with a partial block.
constexpr int kFrame = 640 * 480;
// The kernels count a value equal to the threshold as passing, so 0 lets everything through and
// 255 lets through only 255. These two ends are where an unsigned comparison built from signed or
// saturating steps tends to go wrong.
constexpr unsigned char kThresholds[] = {0, 1, 40, 200, 255};
constexpr int kGuard = 64;  // elements after the end that must stay untouched

// Lumas near the thresholds, the edge values and random ones; random chroma.
std::vector<unsigned short> RandomYuy2(size_t count, uint32_t seed) {
  // 39 to 41 and 199 to 201 bracket the thresholds 40 and 200. Changing kThresholds means changing
  // these too, or the just-below and just-equal cases become rare.
  static constexpr int kEdges[] = {0, 1, 2, 39, 40, 41, 199, 200, 201, 254, 255};
  // mt19937 yields the same sequence for a given seed on every platform, so a failing combination
  // can be replayed exactly.
  std::mt19937 rng(seed);
  std::vector<unsigned short> v(count);
  for (auto& e : v) {
    // One draw supplies the whole element: bit 0 chooses edge or random luma, bits 8 to 15 are the
    // random luma, and bits 24 to 31 become the chroma in the high byte. For r = 0x12345678, bit 0
    // is clear, luma is 0x56 and the element is 0x1256.
    const uint32_t r = rng();
    const int luma =
        (r & 1) ? kEdges[(r >> 1) % std::size(kEdges)] : static_cast<int>(r >> 8) & 0xFF;
    e = static_cast<unsigned short>(((r >> 16) & 0xFF00) | luma);
  }
  return v;
}

std::vector<unsigned char> RandomBytes(size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> v(count);
  for (auto& e : v) {
    const uint32_t r = rng();
    // A third of the bytes at the extremes, so saturation and all-0/all-1
    // groups are common.
    e = (r % 3 == 0) ? ((r >> 8) & 1 ? 255 : 0) : static_cast<unsigned char>(r >> 8);
  }
  return v;
}

const PixelKernelTable& Scalar() { return ScalarPixelKernels(); }

// Runs a kernel from both tables on identical inputs and compares the whole
// output buffers, guard included.
class PixelKernelsSse2 : public ::testing::Test {
 protected:
  // A skip raised in SetUp keeps the test body from running, so the tests below may dereference
  // sse2_ without a null check.
  void SetUp() override {
    sse2_ = Sse2PixelKernels();
    if (sse2_ == nullptr) GTEST_SKIP() << "SSE2 kernels not built in or not supported";
  }
  const PixelKernelTable* sse2_ = nullptr;
};

TEST_F(PixelKernelsSse2, andFrame16MatchesScalar) {
  // Multiples of 4 only, the granularity at which andFrame16 is exercised here. 4, 12, 28, 36 and
  // the like leave remainders after blocks of 8, 16 or 32 elements.
  const int lengths[] = {4,  8,  12,  16,  28,  32,         36,     60,
                         64, 68, 124, 128, 132, kFrame - 4, kFrame, kFrame + 4};
  for (int length : lengths)
    for (int dstOffset : {0, 1, 3})
      for (int srcOffset : {0, 2, 5}) {
        // An ASSERT leaves the test at the first mismatch, so this trace is what tells which
        // combination failed.
        SCOPED_TRACE("length " + std::to_string(length) + " dst+" + std::to_string(dstOffset) +
                     " src+" + std::to_string(srcOffset));
        const auto src = RandomYuy2(length + srcOffset + kGuard, 1 + length);
        auto a = RandomYuy2(length + dstOffset + kGuard, 2 + length);
        auto b = a;
        // A third copy is needed because a == b would still hold if both kernels overran the end
        // in the same way. Only the contents from before the calls show that the guard is
        // unchanged, and equality then extends that result to b.
        const auto original = a;
        Scalar().andFrame16(a.data() + dstOffset, src.data() + srcOffset, length);
        sse2_->andFrame16(b.data() + dstOffset, src.data() + srcOffset, length);
        ASSERT_EQ(a, b);
        ASSERT_TRUE(std::equal(a.end() - kGuard, a.end(), original.end() - kGuard));
      }
}

TEST_F(PixelKernelsSse2, thresholdLuma16ToBitsMatchesScalar) {
  // Multiples of 32, because each output word packs 32 pixels.
  const int lengths[] = {32, 64, 96, 128, 608, 640, 672, kFrame - 32, kFrame, kFrame + 32};
  for (int length : lengths)
    for (unsigned char threshold : kThresholds)
      for (int srcOffset : {0, 1, 3}) {
        SCOPED_TRACE("length " + std::to_string(length) + " threshold " +
                     std::to_string(threshold) + " src+" + std::to_string(srcOffset));
        // No guard here: the source ends with the last pixel the kernels are asked to read.
        const auto src = RandomYuy2(length + srcOffset, 3 + length + threshold);
        // For length 640 the result fills words 0 to 19 and a[20] is the first guard word, still
        // expected to hold the fill pattern after both calls.
        std::vector<uint32_t> a(length / 32 + kGuard, 0xA5A5A5A5u), b = a;
        Scalar().thresholdLuma16ToBits(src.data() + srcOffset, a.data(), threshold, length);
        sse2_->thresholdLuma16ToBits(src.data() + srcOffset, b.data(), threshold, length);
        ASSERT_EQ(a, b);
        ASSERT_EQ(a[length / 32], 0xA5A5A5A5u);
      }
}

TEST_F(PixelKernelsSse2, updateBrightCounterMatchesScalar) {
  const int lengths[] = {8,  16,  24,  32,  40,         56,     64,
                         72, 632, 640, 648, kFrame - 8, kFrame, kFrame + 8};
  for (int length : lengths)
    for (unsigned char threshold : kThresholds)
      for (int offset : {0, 1, 7}) {
        SCOPED_TRACE("length " + std::to_string(length) + " threshold " +
                     std::to_string(threshold) + " offset " + std::to_string(offset));
        const auto src = RandomYuy2(length + offset, 4 + length + threshold);
        // The counters are both input and output, so they start from random bytes rather than a
        // fill. The many 0 and 255 values make both saturation limits occur in every block size.
        auto a = RandomBytes(length + offset + kGuard, 5 + length);
        auto b = a;
        const auto original = a;
        // The same offset shifts both buffers, but by different byte distances: offset 7 moves the
        // 16-bit source 14 bytes and the counters 7.
        Scalar().updateBrightCounter(src.data() + offset, a.data() + offset, threshold, length);
        sse2_->updateBrightCounter(src.data() + offset, b.data() + offset, threshold, length);
        ASSERT_EQ(a, b);
        ASSERT_TRUE(std::equal(a.end() - kGuard, a.end(), original.end() - kGuard));
      }
}

TEST_F(PixelKernelsSse2, thresholdBytesToBitsMatchesScalarOnAlignedSources) {
  const int lengths[] = {32, 64, 96, 128, 608, 640, 672, kFrame - 32, kFrame, kFrame + 32};
  for (int length : lengths)
    for (unsigned char threshold : kThresholds)
      for (int srcOffset : {0, 16, 48}) {  // the source must stay 16-byte aligned
        SCOPED_TRACE("length " + std::to_string(length) + " threshold " +
                     std::to_string(threshold) + " src+" + std::to_string(srcOffset));
        const auto bytes = RandomBytes(length + srcOffset, 6 + length + threshold);
        // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding.
        // Length 32 with offset 16 gives 48, rounded up to 64, plus 32 is 96. With a 32-byte
        // aligned base, offsets 16 and 48 are aligned to 16 but not to 32.
        auto* src = static_cast<unsigned char*>(
            std::aligned_alloc(32, (length + srcOffset + 31) / 32 * 32 + 32));
        std::memcpy(src, bytes.data(), bytes.size());
        std::vector<uint32_t> a(length / 32 + kGuard, 0x5A5A5A5Au), b = a;
        Scalar().thresholdBytesToBits(src + srcOffset, a.data(), threshold, length);
        sse2_->thresholdBytesToBits(src + srcOffset, b.data(), threshold, length);
        // Freed before the assertions, since a failing ASSERT returns from the test and would leak
        // the buffer.
        std::free(src);
        ASSERT_EQ(a, b);
        ASSERT_EQ(a[length / 32], 0x5A5A5A5Au);
      }
}

TEST_F(PixelKernelsSse2, expandBitsToBytesMatchesScalar) {
  const int lengths[] = {8,  16,  24,  32,  40,         56,     64,
                         72, 632, 640, 648, kFrame - 8, kFrame, kFrame + 8};
  for (int length : lengths)
    for (int srcOffset : {0, 1, 3})
      for (int dstOffset : {0, 5}) {
        SCOPED_TRACE("length " + std::to_string(length) + " src+" + std::to_string(srcOffset) +
                     " dst+" + std::to_string(dstOffset));
        const auto bits = RandomBytes(length / 8 + srcOffset, 7 + length);
        // 0x77 is neither 0 nor 255, the two values the expansion writes, so any stray write into
        // the surroundings shows.
        std::vector<unsigned char> a(length + dstOffset + kGuard, 0x77), b = a;
        Scalar().expandBitsToBytes(bits.data() + srcOffset, a.data() + dstOffset, length);
        sse2_->expandBitsToBytes(bits.data() + srcOffset, b.data() + dstOffset, length);
        ASSERT_EQ(a, b);
        ASSERT_EQ(a[dstOffset + length], 0x77);
        // With offset 0 there is no byte in front of the output, and the index would be -1.
        if (dstOffset > 0) {
          ASSERT_EQ(a[dstOffset - 1], 0x77);
        }
      }
}

// ---- the scalar reference itself ----

TEST(PixelKernelsScalar, andFrame16AndsElementwise) {
  std::vector<unsigned short> dst = {0xFFFF, 0x1234, 0x80F0, 0x0000,
                                     0xABCD, 0xFFFF, 0x00FF, 0x7777};
  const std::vector<unsigned short> src = {0x0000, 0xFFFF, 0x00FF, 0xFFFF,
                                           0x0F0F, 0x00FF, 0xFF00, 0x7777};
  // The length counts elements, not bytes. Had the kernel gone on, 0xABCD & 0x0F0F would give
  // 0x0B0D in the fifth place.
  Scalar().andFrame16(dst.data(), src.data(), 4);
  const std::vector<unsigned short> expected = {0x0000, 0x1234, 0x00F0, 0x0000,
                                                0xABCD, 0xFFFF, 0x00FF, 0x7777};
  EXPECT_EQ(dst, expected);  // the last four lie beyond the length
}

TEST(PixelKernelsScalar, thresholdLuma16ToBitsPacksLowBitFirstAndIgnoresChroma) {
  // As a whole 16-bit value 0xFFC7 is far above 200, so a comparison that forgot to mask off the
  // chroma would set every bit.
  std::vector<unsigned short> src(64, 0xFF00 | 199);  // bright chroma, luma just below
  src[0] = 200;
  src[5] = 0x0000 | 255;
  src[31] = 201;
  src[32] = 200;
  src[63] = 0x8000 | 200;
  std::vector<uint32_t> words(2);
  // Pixel i lands in word i / 32 at bit i % 32, so pixel 63 is bit 31 of the second word.
  Scalar().thresholdLuma16ToBits(src.data(), words.data(), 200, 64);
  EXPECT_EQ(words[0], (1u << 0) | (1u << 5) | (1u << 31));
  EXPECT_EQ(words[1], (1u << 0) | (1u << 31));
}

TEST(PixelKernelsScalar, thresholdZeroSetsEveryBit) {
  const auto src = RandomYuy2(96, 11);
  std::vector<uint32_t> words(3, 0);
  Scalar().thresholdLuma16ToBits(src.data(), words.data(), 0, 96);
  EXPECT_EQ(words, std::vector<uint32_t>(3, 0xFFFFFFFFu));
}

TEST(PixelKernelsScalar, updateBrightCounterSaturatesBothWays) {
  struct Case {
    unsigned char luma;
    unsigned char before;
    unsigned char after;
  };
  // Luma at or above 200 adds one and stops at 255; anything lower subtracts one and stops at 0.
  // The step is one however bright the pixel is: 255 takes 7 to 8.
  const Case cases[] = {{200, 0, 1},     {200, 254, 255}, {200, 255, 255}, {255, 7, 8},
                        {199, 255, 254}, {199, 1, 0},     {199, 0, 0},     {0, 0, 0}};
  std::vector<unsigned short> src;
  std::vector<unsigned char> counter;
  for (const Case& c : cases) {
    src.push_back(static_cast<unsigned short>(0x8000 | c.luma));
    counter.push_back(c.before);
  }
  // The literal 8 must match the number of cases: an added case would otherwise stay unprocessed
  // while the loop below still checks it.
  Scalar().updateBrightCounter(src.data(), counter.data(), 200, 8);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(counter[i], cases[i].after);
  }
}

TEST(PixelKernelsScalar, thresholdBytesToBitsComparesUnsigned) {
  alignas(16) unsigned char src[32] = {};
  src[1] = 128;  // would be negative as a signed byte
  src[2] = 255;
  src[3] = 127;
  src[30] = 128;
  uint32_t word = 0;
  Scalar().thresholdBytesToBits(src, &word, 128, 32);
  EXPECT_EQ(word, (1u << 1) | (1u << 2) | (1u << 30));
}

TEST(PixelKernelsScalar, expandBitsToBytesReadsLowBitFirst) {
  const unsigned char bits[2] = {0b10000101, 0b00000010};
  unsigned char out[16];
  Scalar().expandBitsToBytes(bits, out, 16);
  // 0b10000101 has bits 0, 2 and 7 set, giving 255 at outputs 0, 2 and 7; bit 1 of the second byte
  // gives output 9.
  const unsigned char expected[16] = {255, 0, 255, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(out, expected, 16), 0);
}

// ---- the choice of table ----

TEST(PixelKernelsDispatch, settingOneForcesScalar) {
  // Addresses are compared, so the selection must return a reference to the one table object, not
  // to a copy.
  EXPECT_EQ(&SelectPixelKernels("1"), &ScalarPixelKernels());
}

TEST(PixelKernelsDispatch, otherwisePrefersSse2WhenAvailable) {
  const PixelKernelTable* fastest = Sse2PixelKernels();
  if (fastest == nullptr) fastest = &ScalarPixelKernels();
  // The cast gives every item the type const char*; a bare nullptr beside string literals would
  // leave the list's element type undeducible.
  for (const char* setting : {static_cast<const char*>(nullptr), "", "0", "yes"}) {
    SCOPED_TRACE(setting == nullptr ? "unset" : setting);
    EXPECT_EQ(&SelectPixelKernels(setting), fastest);
  }
}

TEST(PixelKernelsDispatch, activeTableFollowsEnvironment) {
  // The expected side reads the same variable, so this holds whether or not the run forces the
  // scalar kernels.
  EXPECT_EQ(&ActivePixelKernels(), &SelectPixelKernels(std::getenv("LUMENO_SCALAR_KERNELS")));
}

TEST(PixelKernelsDispatch, freeFunctionsUseActiveTable) {
  // Each free function must agree with its entry of the active table.
  const auto src = RandomYuy2(640, 21);
  std::vector<unsigned short> andA(640, 0xF0F0), andB = andA;
  AndFrame16(andA.data(), src.data(), 640);
  ActivePixelKernels().andFrame16(andB.data(), src.data(), 640);
  EXPECT_EQ(andA, andB);

  std::vector<uint32_t> bitsA(20), bitsB(20);
  ThresholdLuma16ToBits(src.data(), bitsA.data(), 128, 640);
  ActivePixelKernels().thresholdLuma16ToBits(src.data(), bitsB.data(), 128, 640);
  EXPECT_EQ(bitsA, bitsB);

  auto counterA = RandomBytes(640, 22), counterB = counterA;
  UpdateBrightCounter(src.data(), counterA.data(), 128, 640);
  ActivePixelKernels().updateBrightCounter(src.data(), counterB.data(), 128, 640);
  EXPECT_EQ(counterA, counterB);

  // The active table may be the SSE2 one, whose byte threshold needs a 16-byte aligned source; a
  // vector's storage would not state that guarantee.
  alignas(16) unsigned char bytes[640];
  const auto random = RandomBytes(640, 23);
  std::memcpy(bytes, random.data(), 640);
  ThresholdBytesToBits(bytes, bitsA.data(), 100, 640);
  ActivePixelKernels().thresholdBytesToBits(bytes, bitsB.data(), 100, 640);
  EXPECT_EQ(bitsA, bitsB);

  std::vector<unsigned char> expandA(640), expandB(640);
  // Only the first 80 random bytes are read, as 640 outputs take one bit each.
  ExpandBitsToBytes(random.data(), expandA.data(), 640);
  ActivePixelKernels().expandBitsToBytes(random.data(), expandB.data(), 640);
  EXPECT_EQ(expandA, expandB);
}

}  // namespace
