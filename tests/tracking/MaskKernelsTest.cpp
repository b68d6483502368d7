// The mask kernels: the scalar reference against hand-made cases and the
// plain rules, the SSE2 twins against the scalar reference bit for bit over
// awkward lengths and start offsets, and the choice of table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "MaskKernels.h"

namespace lumeno::tracking {
namespace {

constexpr int kFrame = 640 * 480;
constexpr int kGuard = 40;  // elements after the end that must stay untouched
// An SSE2 register holds 8 words or 16 counters. Lengths on either side of multiples of 8 and 16
// leave remainders from none to nearly a full register, and length 0 must change nothing.
constexpr int kLengths[] = {0,  1,  2,  7,  8,  9,   15,  16,         17,     23,        24,
                            25, 31, 32, 33, 63, 640, 641, kFrame - 1, kFrame, kFrame + 7};

std::vector<unsigned short> RandomWords(size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned short> v(count);
  for (auto& e : v) {
    // The two lowest bits choose the kind: a quarter of the words are 0, a quarter 0xFFFF, and the
    // rest take the upper 16 bits of the same draw.
    const uint32_t r = rng();
    // Masks are 0 or 0xFFFF; frames are anything.
    e = (r & 3) == 0 ? 0 : (r & 3) == 1 ? 0xFFFF : static_cast<unsigned short>(r >> 16);
  }
  return v;
}

// Counters at 0 and 255 about half the time, the neighbours 1 and 254 often.
std::vector<unsigned char> RandomCounters(size_t count, uint32_t seed) {
  static constexpr unsigned char kEdges[] = {0, 0, 255, 255, 1, 254, 128};
  std::mt19937 rng(seed);
  std::vector<unsigned char> v(count);
  for (auto& e : v) {
    const uint32_t r = rng();
    // Bit 0 picks between the table and a plain byte from bits 8 to 15. Without the table, the two
    // values that change an element, 0 and 255, would each turn up just once in 256 draws.
    e = (r & 1) ? kEdges[(r >> 1) % std::size(kEdges)] : static_cast<unsigned char>(r >> 8);
  }
  return v;
}

std::string Where(int length, int offsetA, int offsetB) {
  return "length " + std::to_string(length) + " +" + std::to_string(offsetA) + " +" +
         std::to_string(offsetB);
}

TEST(MaskKernels_ScalarAnd, keepsOnlyBitsSetInBoth) {
  const std::vector<unsigned short> mask = {0xFFFF, 0x0000, 0xFFFF, 0x00FF, 0xF00F};
  std::vector<unsigned short> frame = {0x80C8, 0x80C8, 0x0000, 0x1234, 0xFFFF};
  // The result replaces the frame in place. 0x1234 under 0x00FF keeps 0x0034, which shows a
  // bitwise AND rather than a choice of whole elements.
  ScalarMaskKernels().andMask16(frame.data(), mask.data(), 5);
  EXPECT_EQ(frame, (std::vector<unsigned short>{0x80C8, 0x0000, 0x0000, 0x0034, 0xF00F}));
}

// Each counter is tried with both earlier states, since the middle values must keep whichever was
// there. 1 and 254 pin the switch to exactly 0 and 255.
TEST(MaskKernels_ScalarDynamic, opensOnZeroBlocksOnFullKeepsOtherwise) {
  struct Case {
    unsigned char counter;
    unsigned short before;
    unsigned short after;
  } cases[] = {
      {0, 0x0000, 0xFFFF},   {0, 0xFFFF, 0xFFFF},   {255, 0xFFFF, 0x0000}, {255, 0x0000, 0x0000},
      {128, 0x0000, 0x0000}, {128, 0xFFFF, 0xFFFF}, {1, 0x0000, 0x0000},   {254, 0xFFFF, 0xFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("counter " + std::to_string(c.counter) + " before " + std::to_string(c.before));
    unsigned short dynamic = c.before;
    ScalarMaskKernels().updateDynamicMask(&c.counter, &dynamic, 1);
    EXPECT_EQ(dynamic, c.after);
  }
}

TEST(MaskKernels_Clutter, blocksBothElementsOfAPairWithALumaAboveTheThreshold) {
  struct Case {
    const char* name;
    unsigned short first;
    unsigned short second;
    bool blocked;
  } cases[] = {
      {"first luma above", 0x00C1, 0x0000, true},
      {"second luma above", 0x0000, 0x00C1, true},
      {"luma equal to the threshold", 0x00C0, 0x00C0, false},
      {"bright chroma only", 0xFF00, 0xFFC0, false},
      {"both at 255", 0x80FF, 0x80FF, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The pair under test sits between two dark pairs and before a bright
    // element that is outside the counted pairs.
    const unsigned short frame[7] = {0, 0, c.first, c.second, 0, 0, 0x00FF};
    unsigned short clutter[7] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    // The count is in pairs, so 3 covers six elements and leaves the seventh alone. The threshold
    // 192 is 0xC0 and is compared with the low byte: 0x00C1 blocks, 0x00C0 and 0xFF00 do not.
    AccumulateClutterPairs(frame, clutter, 3, 192);
    const unsigned short pair = c.blocked ? 0 : 0xFFFF;
    const unsigned short expected[7] = {0xFFFF, 0xFFFF, pair, pair, 0xFFFF, 0xFFFF, 0xFFFF};
    EXPECT_TRUE(std::equal(clutter, clutter + 7, expected));
  }
}

TEST(MaskKernels_Clutter, neverOpensWhatIsBlocked) {
  const unsigned short frame[4] = {0, 0, 0, 0};
  unsigned short clutter[4] = {0, 0xFFFF, 0, 0};
  // With threshold 0 a luma of 0 is still not above it. Element 1 also stays open beside its
  // blocked partner, so an old block does not spread within the pair.
  AccumulateClutterPairs(frame, clutter, 2, 0);
  EXPECT_EQ(clutter[0], 0);
  EXPECT_EQ(clutter[1], 0xFFFF);
  EXPECT_EQ(clutter[2], 0);
}

class MaskKernels_Sse2 : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so the tests below can use sse2_ without
  // checking it for null.
  void SetUp() override {
    sse2_ = Sse2MaskKernels();
    if (sse2_ == nullptr) GTEST_SKIP() << "SSE2 kernels not built in or not supported";
  }
  const MaskKernelTable* sse2_ = nullptr;
};

// The offsets count words, so they start the two arrays at different byte alignments, both
// relative to each other and to the vectors' own start.
TEST_F(MaskKernels_Sse2, andMatchesScalarBitForBit) {
  for (int length : kLengths)
    for (int frameOffset : {0, 1, 3})
      for (int maskOffset : {0, 2, 5}) {
        SCOPED_TRACE(Where(length, frameOffset, maskOffset));
        const auto mask = RandomWords(length + maskOffset + kGuard, 1 + length);
        auto a = RandomWords(length + frameOffset + kGuard, 2 + length);
        auto b = a;
        const auto original = a;
        ScalarMaskKernels().andMask16(a.data() + frameOffset, mask.data() + maskOffset, length);
        sse2_->andMask16(b.data() + frameOffset, mask.data() + maskOffset, length);
        ASSERT_EQ(a, b);
        // Comparing a with b would miss both kernels overrunning in the same way, so the guard
        // elements are also compared with their values from before the calls.
        ASSERT_TRUE(std::equal(a.end() - kGuard, a.end(), original.end() - kGuard));
      }
}

TEST_F(MaskKernels_Sse2, dynamicUpdateMatchesScalarBitForBit) {
  for (int length : kLengths)
    for (int counterOffset : {0, 1, 7})
      for (int dynamicOffset : {0, 1, 3}) {
        SCOPED_TRACE(Where(length, counterOffset, dynamicOffset));
        const auto counter = RandomCounters(length + counterOffset + kGuard, 3 + length);
        auto a = RandomWords(length + dynamicOffset + kGuard, 4 + length);
        auto b = a;
        const auto original = a;
        ScalarMaskKernels().updateDynamicMask(counter.data() + counterOffset,
                                              a.data() + dynamicOffset, length);
        sse2_->updateDynamicMask(counter.data() + counterOffset, b.data() + dynamicOffset, length);
        ASSERT_EQ(a, b);
        ASSERT_TRUE(std::equal(a.end() - kGuard, a.end(), original.end() - kGuard));
      }
}

TEST_F(MaskKernels_Sse2, dynamicUpdateKeepsAnyBitPatternUnderMiddleCounters) {
  // Masks hold 0 or 0xFFFF, but the kernels must not care.
  std::vector<unsigned char> counter(64);
  std::vector<unsigned short> a(64), b;
  for (int i = 0; i < 64; ++i) {
    // The middle counters run from 102 to 162 and so never reach 0 or 255. Those elements must
    // come through with their odd patterns intact.
    counter[i] = static_cast<unsigned char>(i % 3 == 0 ? 0 : i % 3 == 1 ? 255 : 100 + i);
    a[i] = static_cast<unsigned short>(0x1234 * (i + 1));
  }
  b = a;
  ScalarMaskKernels().updateDynamicMask(counter.data(), a.data(), 64);
  sse2_->updateDynamicMask(counter.data(), b.data(), 64);
  EXPECT_EQ(a, b);
}

// Tables are compared by address, so this checks which table is chosen and not merely that it
// gives equal results.
TEST(MaskKernels_Dispatch, settingOneForcesScalar) {
  EXPECT_EQ(&SelectMaskKernels("1"), &ScalarMaskKernels());
}

TEST(MaskKernels_Dispatch, otherwisePrefersSse2WhenAvailable) {
  const MaskKernelTable* fastest = Sse2MaskKernels();
  if (fastest == nullptr) fastest = &ScalarMaskKernels();
  // Only the exact text "1" forces the scalar table. "11" catches a comparison of the first
  // character alone, and null stands for a variable that is not set.
  for (const char* setting : {static_cast<const char*>(nullptr), "", "0", "yes", "11"}) {
    SCOPED_TRACE(setting == nullptr ? "unset" : setting);
    EXPECT_EQ(&SelectMaskKernels(setting), fastest);
  }
}

TEST(MaskKernels_Dispatch, activeTableFollowsEnvironment) {
  // The expectation reads the same variable, so the test holds whether or not the run was started
  // with it.
  EXPECT_EQ(&ActiveMaskKernels(), &SelectMaskKernels(std::getenv("LUMENO_SCALAR_KERNELS")));
}

// 645 is 80 * 8 + 5, so an SSE2 table has a remainder to deal with. The results must agree
// whichever table is active.
TEST(MaskKernels_Dispatch, freeFunctionsGiveTheReferenceResult) {
  const auto mask = RandomWords(645, 31);
  auto andA = RandomWords(645, 32), andB = andA;
  AndMask16(andA.data(), mask.data(), 645);
  ScalarMaskKernels().andMask16(andB.data(), mask.data(), 645);
  EXPECT_EQ(andA, andB);

  const auto counter = RandomCounters(645, 33);
  auto dynA = RandomWords(645, 34), dynB = dynA;
  UpdateDynamicMaskFromCounter(counter.data(), dynA.data(), 645);
  ScalarMaskKernels().updateDynamicMask(counter.data(), dynB.data(), 645);
  EXPECT_EQ(dynA, dynB);
}

}  // namespace
}  // namespace lumeno::tracking
