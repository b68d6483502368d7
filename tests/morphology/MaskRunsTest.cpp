/*
 * Checks the scanners that turn rows of mask bytes into runs and the writers that turn runs back
 * into bytes. Tables of known answers pin down the scalar kernels first, and the parameterised
 * suite then holds the SIMD kernels to the scalar results. Rows pass through ScanWith, which
 * supplies a buffer of RowCapacity slots and trims it to the returned count. Whole images go
 * through RunImage, whose rows must also carry an end marker after their last run. Output buffers
 * are prefilled with values no kernel writes, so skipped bytes and overruns show up in the
 * comparison.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "MaskRuns.h"
#include "RandomMasks.h"
#include "RunTestSupport.h"

namespace keltor::test {
namespace {

struct ScanKernel {
  const char* name;
  ScanRowRunsFn scan;
};

// The scalar scanner is listed unconditionally. AVX2 has to be both compiled in and reported by
// the CPU, because calling it elsewhere would raise an illegal instruction.
std::vector<ScanKernel> ScanKernels() {
  std::vector<ScanKernel> kernels = {{"scalar", ScanRowRunsScalar}};
#ifdef KELTOR_HAVE_SSE2
  kernels.push_back({"sse2", ScanRowRunsSse2});
#endif
#ifdef KELTOR_HAVE_AVX2
  if (CpuHasAvx2()) kernels.push_back({"avx2", ScanRowRunsAvx2});
#endif
  return kernels;
}

// The scanner writes through a raw pointer, so the vector needs its full capacity before the call.
// Shrinking to the returned count drops any slots written beyond the last run.
Runs ScanWith(ScanRowRunsFn scan, const uint8_t* row, int width) {
  Runs runs(RowCapacity(width));
  runs.resize(scan(row, width, runs.data()));
  return runs;
}

// Both ends of a run are inclusive and any nonzero byte is foreground: {9, 0, 0, 200} gives {0, 0}
// and {3, 3}, and {1, 255, 7} is the single run {0, 2}.
TEST(MaskRuns_ScanRowRuns, findsMaximalRunsOfNonzeroBytes) {
  const struct {
    const char* name;
    std::vector<uint8_t> row;
    Runs want;
  } cases[] = {
      {"empty", {0, 0, 0}, {}},
      {"full", {1, 255, 7}, {{0, 2}}},
      {"ends", {9, 0, 0, 200}, {{0, 0}, {3, 3}}},
      {"alternating", {1, 0, 1, 0, 1}, {{0, 0}, {2, 2}, {4, 4}}},
      {"single byte", {0}, {}},
      {"single foreground byte", {128}, {{0, 0}}},
  };
  for (const ScanKernel& kernel : ScanKernels()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(kernel.name) + " " + c.name);
      EXPECT_EQ(ScanWith(kernel.scan, c.row.data(), static_cast<int>(c.row.size())), c.want);
    }
  }
}

TEST(MaskRuns_ScanRowRuns, rowOfMostRunsFitsTheCapacity) {
  for (int width : {1, 2, 3, 4, 31, 32, 33, 101}) {
    SCOPED_TRACE(width);
    std::vector<uint8_t> row(width);
    // Setting the even columns gives the most runs a row can hold, as each run needs a gap before
    // the next. Width 33 sets columns 0, 2, ... 32, which is (33 + 1) / 2 = 17 runs.
    for (int x = 0; x < width; x += 2) row[x] = 1;
    const Runs runs = ScanWith(ScanRowRunsScalar, row.data(), width);
    EXPECT_EQ(static_cast<int>(runs.size()), (width + 1) / 2);
    EXPECT_LE(static_cast<int>(runs.size()), RowCapacity(width));
  }
}

TEST(MaskRuns_RoundTrip, writesEveryForegroundByteAs255) {
  for (MaskSize size : AwkwardSizes()) {
    for (double density : {0.1, 0.5, 0.9}) {
      SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
      const Mask in = MakeMask(size, Pattern::kRandom, density, 3);
      RunImage image(size.width, size.height);
      MaskToRunImage(in.data(), image);
      // The fill of 7 is neither 0 nor 255, so a byte the writer leaves out cannot pass for a
      // written one.
      Mask out(in.size(), 7);
      RunImageToMask(image, out.data());
      EXPECT_TRUE(SameMask(out, in, size.width, size.height));
    }
  }
}

TEST(MaskRuns_WriteRowMask, coversTouchingRunsOnce) {
  // The first two runs touch, since 1 + 1 = 2, and must come out as one block over columns 0 to 4.
  // Columns 5, 6, 8 and 9 have to change from 7 to 0, so the writer must also write the
  // background.
  const Runs runs = {{0, 1}, {2, 4}, {7, 7}};
  Mask row(10, 7);
  WriteRowMask(View(runs), 10, row.data());
  EXPECT_EQ(row, (Mask{255, 255, 255, 255, 255, 0, 0, 255, 0, 0}));
}

TEST(MaskRuns_MaskToRunImage, nullMaskGivesEmptyRows) {
  RunImage image(5, 3);
  for (int y = 0; y < 3; ++y) {
    // Every row starts with a run over its full width, so a count of 0 can only come from the call
    // with the null mask.
    image.runs(y)[0] = {0, 4};
    image.setCount(y, 1);
  }
  MaskToRunImage(nullptr, image);
  for (int y = 0; y < 3; ++y) EXPECT_EQ(image.count(y), 0);
}

TEST(MaskRuns_MaskToRunImage, setsEveryRowOfAnImageWithRowsSetLater) {
  for (MaskSize size : {MaskSize{1, 1}, MaskSize{33, 7}, MaskSize{640, 5}}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    const Mask m = MakeMask(size, Pattern::kBlobs, 0.3, 9);
    // The null mask takes part too: rows that are set later have no valid content of their own, so
    // the null case must still set each of them.
    for (const uint8_t* mask : {m.data(), static_cast<const uint8_t*>(nullptr)}) {
      RunImage empty(size.width, size.height);
      RunImage unset(size.width, size.height, RunImage::RowsSetLater{});
      MaskToRunImage(mask, empty);
      MaskToRunImage(mask, unset);
      for (int y = 0; y < size.height; ++y) {
        ASSERT_EQ(ToRuns(unset.row(y)), ToRuns(empty.row(y))) << "row " << y;
        // The slot after the last run must hold kEndRun. A row therefore needs one slot more than
        // its count.
        ASSERT_EQ(unset.runs(y)[unset.count(y)], kEndRun) << "row " << y;
      }
    }
  }
}

// The SIMD kernels against the plain ones, bit for bit. A kernel this CPU
// cannot run is skipped.
struct SimdKernels {
  const char* name;
  ScanRowRunsFn scan;
  ScanMaskFn scanMask;
  WriteRowMaskFn writeRow;
  // Asked in SetUp and not while the list is built, so an unsupported kernel still appears in the
  // results as skipped.
  bool (*available)();
};

bool Always() { return true; }

// Empty when neither SIMD macro is defined.
std::vector<SimdKernels> AllSimdKernels() {
  std::vector<SimdKernels> kernels;
#ifdef KELTOR_HAVE_SSE2
  kernels.push_back({"sse2", ScanRowRunsSse2, ScanMaskSse2, WriteRowMaskSse2, Always});
#endif
#ifdef KELTOR_HAVE_AVX2
  kernels.push_back({"avx2", ScanRowRunsAvx2, ScanMaskAvx2, WriteRowMaskAvx2, CpuHasAvx2});
#endif
  return kernels;
}

class MaskRuns_Simd : public ::testing::TestWithParam<SimdKernels> {
 protected:
  // A skip in SetUp keeps the test body from running, so no unsupported instruction is reached.
  void SetUp() override {
    if (!GetParam().available()) GTEST_SKIP() << GetParam().name << " not supported by this CPU";
  }
  Runs scan(const uint8_t* row, int width) const { return ScanWith(GetParam().scan, row, width); }
};

// Every width up to 80 and around the 64-byte chunks (all chunk and tail
// splits), every start offset within 16 bytes.
TEST_P(MaskRuns_Simd, scannerMatchesThePlainOneOnRandomRows) {
  std::vector<int> widths;
  for (int w = 1; w <= 80; ++w) widths.push_back(w);
  for (int w : {127, 128, 129, 191, 192, 193, 255, 256, 257, 640, 1001}) widths.push_back(w);
  uint32_t seed = 1;
  for (int width : widths) {
    for (double density : {0.02, 0.5, 0.98}) {
      for (Pattern pattern : {Pattern::kRandom, Pattern::kBlobs}) {
        // The 16 extra bytes keep the row inside the mask at the largest offset, 15. They also put
        // random bytes behind the row, so a scanner that lets bytes past the width into its result
        // will differ from the scalar one.
        const Mask m = MakeMask({width + 16, 1}, pattern, density, seed++);
        for (int offset = 0; offset < 16; ++offset) {
          SCOPED_TRACE("width " + std::to_string(width) + " offset " + std::to_string(offset) +
                       " seed " + std::to_string(seed));
          const uint8_t* row = m.data() + offset;
          ASSERT_EQ(scan(row, width), ScanWith(ScanRowRunsScalar, row, width));
        }
      }
    }
  }
}

// A single odd byte in a uniform row, at every position: every place an edge
// can fall relative to the 64- and 16-byte blocks and the row end.
TEST_P(MaskRuns_Simd, scannerMatchesThePlainOneAroundEverySingleEdge) {
  for (int width : {15, 16, 17, 31, 32, 33, 63, 64, 65, 128, 200, 640}) {
    for (uint8_t background : {uint8_t{0}, uint8_t{200}}) {
      for (int at = 0; at < width; ++at) {
        std::vector<uint8_t> row(width, background);
        // On a zero background this gives the single run {at, at}. On 200 it cuts a hole: width 16
        // with at = 5 gives {0, 4} and {6, 15}, and a hole at either end leaves one run. The value
        // 200 has its top bit set, so a signed greater-than-zero compare would miss it.
        row[at] = background ? 0 : 1;
        ASSERT_EQ(scan(row.data(), width), ScanWith(ScanRowRunsScalar, row.data(), width))
            << "width " << width << " background " << int(background) << " at " << at;
      }
    }
  }
}

// One run at every place in a 130-byte row: chunks with one and two edges,
// either side of the 64-byte boundaries and at the row end.
TEST_P(MaskRuns_Simd, scannerMatchesThePlainOneForEveryRunOfARow) {
  // 130 is two chunks of 64 and a tail of 2 bytes, so runs can start, end or cross at both
  // boundaries and in the tail.
  const int width = 130;
  for (int first = 0; first < width; ++first) {
    for (int last = first; last < width; ++last) {
      std::vector<uint8_t> row(width, 0);
      for (int x = first; x <= last; ++x) row[x] = 9;
      ASSERT_EQ(scan(row.data(), width), ScanWith(ScanRowRunsScalar, row.data(), width))
          << "run " << first << ".." << last;
    }
  }
}

// Every foreground pattern of one and two 16-byte chunks' worth of edges.
TEST_P(MaskRuns_Simd, scannerMatchesThePlainOneOnEveryPatternOf18Bytes) {
  const int width = 18;
  std::vector<uint8_t> row(width);
  for (uint32_t bits = 0; bits < (1u << width); ++bits) {
    // Foreground bytes take the values 1 to 18, so the result may not depend on one particular
    // nonzero value. All 18 bytes are rewritten for each pattern, which lets the row be reused.
    for (int x = 0; x < width; ++x) row[x] = (bits >> x & 1) ? static_cast<uint8_t>(x + 1) : 0;
    ASSERT_EQ(scan(row.data(), width), ScanWith(ScanRowRunsScalar, row.data(), width))
        << "bits " << bits;
  }
}

// The scanners may write slots ahead of the runs they have found; never past
// the row capacity, even for rows of the most runs.
TEST_P(MaskRuns_Simd, scannerWritesNothingPastTheRowCapacity) {
  // Columns are never negative, so no scanned run can equal the guard.
  constexpr keltor::Run kGuard = {-7, -7};
  for (int width = 1; width <= 300; ++width) {
    for (int pattern = 0; pattern < 4; ++pattern) {
      std::vector<uint8_t> row(width);
      for (int x = 0; x < width; ++x) {
        // Pattern 0 sets the even columns, 1 the odd columns, 2 all of them and 3 none.
        const bool on = pattern == 0 ? x % 2 == 0 : pattern == 1 ? x % 2 == 1 : pattern == 2;
        row[x] = on ? 1 : 0;
      }
      Runs out(RowCapacity(width) + 8, kGuard);
      const int n = GetParam().scan(row.data(), width, out.data());
      // Only the first n slots are compared. Those between n and the capacity may hold anything.
      ASSERT_EQ(Runs(out.begin(), out.begin() + n), ScanWith(ScanRowRunsScalar, row.data(), width))
          << "width " << width << " pattern " << pattern;
      for (size_t i = RowCapacity(width); i < out.size(); ++i)
        ASSERT_EQ(out[i], kGuard) << "width " << width << " pattern " << pattern << " slot " << i;
    }
  }
}

// The image loop gives every row what the plain row scanner gives it.
TEST_P(MaskRuns_Simd, imageScannerMatchesThePlainOne) {
  uint32_t seed = 3;
  for (MaskSize size : AwkwardSizes()) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    const Mask m = MakeMask(size, Pattern::kBlobs, 0.3, seed++);
    RunImage plain(size.width, size.height), fast(size.width, size.height);
    ScanMaskScalar(m.data(), plain);
    GetParam().scanMask(m.data(), fast);
    for (int y = 0; y < size.height; ++y) {
      ASSERT_EQ(fast.count(y), plain.count(y)) << "row " << y;
      ASSERT_EQ(ToRuns(fast.row(y)), ToRuns(plain.row(y))) << "row " << y;
      ASSERT_EQ(fast.runs(y)[fast.count(y)], kEndRun) << "row " << y;
    }
  }
}

// Runs that touch, as closing and the 3 x 3 dilation leave them, and runs
// right at the row ends.
void FillWithTouchingRuns(RunImage& image, uint32_t seed) {
  const MaskSize size = {image.width(), image.height()};
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> gap(0, 40), len(1, 40);
  for (int y = 0; y < size.height; ++y) {
    int n = 0;
    // About one row in three is forced to start at column 0. A start at or beyond the width leaves
    // the row empty, which is common in narrow images.
    int x = gap(rng) % 3 == 0 ? 0 : gap(rng);
    while (x < size.width) {
      const int last = std::min(size.width - 1, x + len(rng) - 1);
      image.runs(y)[n++] = {static_cast<int16_t>(x), static_cast<int16_t>(last)};
      // Roughly a quarter of the gaps are forced to 0, so the next run starts right after this
      // one: a run ending at 4 is followed by one starting at 5. Otherwise a second draw sets the
      // gap, which may also be 0.
      x = last + 1 + (gap(rng) < 10 ? 0 : gap(rng));
    }
    // Touching runs can outnumber maximal ones; keep within the capacity.
    image.setCount(y, std::min(n, image.capacity()));
  }
}

TEST_P(MaskRuns_Simd, writerMatchesThePlainOneAndStaysInTheBuffer) {
  std::vector<MaskSize> sizes = AwkwardSizes();
  for (MaskSize s : {MaskSize{1, 40}, MaskSize{15, 3}, MaskSize{16, 2}, MaskSize{17, 1},
                     MaskSize{31, 4}, MaskSize{32, 4}, MaskSize{33, 4}, MaskSize{640, 4}})
    sizes.push_back(s);
  constexpr size_t kGuard = 64;
  uint32_t seed = 5;
  for (MaskSize size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    RunImage image(size.width, size.height);
    FillWithTouchingRuns(image, seed++);
    const size_t bytes = static_cast<size_t>(size.width) * size.height;
    Mask plain(bytes + kGuard, 7), fast(bytes + kGuard, 7);
    RunImageToMask(image, plain.data(), WriteRowMaskScalar);
    RunImageToMask(image, fast.data(), GetParam().writeRow);
    ASSERT_EQ(fast, plain);
    // The comparison above covers the guard bytes too, but would pass if both writers overran
    // alike. This loop checks them against the fill itself.
    for (size_t i = bytes; i < bytes + kGuard; ++i)
      ASSERT_EQ(fast[i], 7) << "past the end at " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, MaskRuns_Simd, ::testing::ValuesIn(AllSimdKernels()),
                         [](const ::testing::TestParamInfo<SimdKernels>& test) {
                           return std::string(test.param.name);
                         });
// Without any SIMD kernel the parameter list is empty, which GoogleTest would otherwise report as
// a failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(MaskRuns_Simd);

}  // namespace
}  // namespace keltor::test
