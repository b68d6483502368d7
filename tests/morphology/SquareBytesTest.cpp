// The 3 x 3 operations on bytes: the SIMD row kernels bit for bit against the
// plain ones, both paths of every operation against the per-pixel models on
// random masks of many densities, in place and apart.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "MaskRuns.h"
#include "NaiveMorphology.h"
#include "RandomMasks.h"
#include "RunTestSupport.h"
#include "SquareBytes.h"
#include "SquarePaths.h"

namespace keltor::test {
namespace {

// A kernel set under a short name. The name also becomes the suffix of the parameterised tests, so
// it has to be unique and made of letters and digits.
struct KernelSetCase {
  const char* name;
  const SquareKernels* kernels;
};

// The scalar set is always there and comes first; the others depend on what the build includes.
std::vector<KernelSetCase> KernelSets() {
  std::vector<KernelSetCase> sets = {{"scalar", &kSquareKernelsScalar}};
#ifdef KELTOR_HAVE_SSE2
  sets.push_back({"sse2", &kSquareKernelsSse2});
#endif
#ifdef KELTOR_HAVE_AVX2
  // Being compiled in is not enough for this set: running its instructions on a processor without
  // them would crash the test, so the processor is asked first.
  if (CpuHasAvx2()) sets.push_back({"avx2", &kSquareKernelsAvx2});
#endif
  return sets;
}

// --- Row kernels ------------------------------------------------------------

// Widths around both vector sizes, and a few longer rows.
constexpr int kRowWidths[] = {1, 2, 3, 5, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 97, 640};

// Guard bytes on both sides of every buffer: reading them is allowed where the
// contract says so (the padding), writing them never.
constexpr int kGuard = 40;
// Neither 0 nor 255, so a stray write of either value changes a guard and is noticed.
constexpr uint8_t kGuardByte = 0x5a;

// A row of width bytes inside guards, starting `offset` bytes past an
// aligned-ish start so that loads and stores meet every alignment.
class GuardedRow {
 public:
  // The 8 spare bytes make up for the offset. The largest offset used here is 5, which still
  // leaves 43 guard bytes behind the row.
  GuardedRow(int width, int offset)
      : width_(width), offset_(offset), bytes_(width + 2 * kGuard + 8, kGuardByte) {}
  uint8_t* data() { return bytes_.data() + kGuard + offset_; }
  // Zero padding bytes on both sides, as padded rows have.
  void pad() {
    // This overwrites the two guards next to the row, so a padded row no longer passes the guard
    // check for columns 0 to width - 1. The tests pad inputs and check the guards of outputs.
    data()[-1] = 0;
    data()[width_] = 0;
  }
  // Both limits are inclusive columns relative to data(), and bytes between them are not looked
  // at. With offset 3, bytes_[42] is column -1 and bytes_[43] is column 0.
  bool guardsUntouched(int lowestWritten, int highestWritten) const {
    for (int i = 0; i < static_cast<int>(bytes_.size()); ++i) {
      const int column = i - kGuard - offset_;
      if (column >= lowestWritten && column <= highestWritten) continue;
      if (bytes_[i] != kGuardByte) return false;
    }
    return true;
  }

 private:
  int width_;
  int offset_;
  std::vector<uint8_t> bytes_;
};

// Bytes that are mostly 0 or mostly nonzero, with every value in between.
void FillRandom(uint8_t* row, int width, double density, std::mt19937& rng) {
  // The values drawn exclude 0, so the density is exactly the chance that a byte is nonzero; at
  // 1.0 the row has no zero at all.
  std::bernoulli_distribution on(density);
  std::uniform_int_distribution<int> value(1, 255);
  for (int x = 0; x < width; ++x) row[x] = on(rng) ? static_cast<uint8_t>(value(rng)) : 0;
}

// Each test runs once per available kernel set. The scalar set is included and is then compared
// with itself.
class SquareBytes_Simd : public ::testing::TestWithParam<KernelSetCase> {};

TEST_P(SquareBytes_Simd, threeRowKernelsMatchThePlainOnes) {
  const SquareKernels& fast = *GetParam().kernels;
  const SquareKernels& plain = kSquareKernelsScalar;
  const struct {
    const char* name;
    ThreeRowsFn fast;
    ThreeRowsFn plain;
  } kernels[] = {{"maxOfRows", fast.maxOfRows, plain.maxOfRows},
                 {"minOfRows", fast.minOfRows, plain.minOfRows},
                 {"allOfRowsToMask", fast.allOfRowsToMask, plain.allOfRowsToMask}};
  std::mt19937 rng(7);
  for (int width : kRowWidths) {
    for (int offset : {0, 1, 3}) {
      for (double density : {0.1, 0.5, 0.95}) {
        // The rows start at different offsets, so a single call meets loads of differing
        // alignment. A kernel that needs aligned or equally aligned rows would fail here.
        GuardedRow a(width, offset), b(width, offset + 1), c(width, 0);
        FillRandom(a.data(), width, density, rng);
        FillRandom(b.data(), width, density, rng);
        FillRandom(c.data(), width, density, rng);
        for (const auto& k : kernels) {
          SCOPED_TRACE(std::string(k.name) + " width " + std::to_string(width) + " offset " +
                       std::to_string(offset) + " density " + std::to_string(density));
          GuardedRow want(width, offset), got(width, offset);
          k.plain(a.data(), b.data(), c.data(), want.data(), width);
          k.fast(a.data(), b.data(), c.data(), got.data(), width);
          // The comparison is on exact bytes, not just on zero against nonzero, since the maximum
          // and minimum kernels pass values on.
          ASSERT_EQ(0, std::memcmp(got.data(), want.data(), width));
          ASSERT_TRUE(got.guardsUntouched(0, width - 1));
        }
      }
    }
  }
}

TEST_P(SquareBytes_Simd, neighbourKernelsMatchThePlainOnes) {
  const SquareKernels& fast = *GetParam().kernels;
  const SquareKernels& plain = kSquareKernelsScalar;
  const struct {
    const char* name;
    NeighboursFn fast;
    NeighboursFn plain;
  } kernels[] = {{"anyOfNeighboursToMask", fast.anyOfNeighboursToMask, plain.anyOfNeighboursToMask},
                 {"allOfNeighboursToMask", fast.allOfNeighboursToMask, plain.allOfNeighboursToMask},
                 {"linkedToMask", fast.linkedToMask, plain.linkedToMask}};
  std::mt19937 rng(8);
  for (int width : kRowWidths) {
    for (int offset : {0, 1, 3}) {
      // At density 1.0 the two padding bytes are the only zeros within reach, so the results at
      // the first and last column show whether the padding was honoured.
      for (double density : {0.1, 0.5, 0.7, 0.95, 1.0}) {
        GuardedRow v(width, offset);
        FillRandom(v.data(), width, density, rng);
        // This has to come before the kernels run. Without it, the nonzero guard bytes beside the
        // row would count as foreground neighbours.
        v.pad();
        for (const auto& k : kernels) {
          SCOPED_TRACE(std::string(k.name) + " width " + std::to_string(width) + " offset " +
                       std::to_string(offset) + " density " + std::to_string(density));
          // The output under test lies two bytes further on than the source, so source and
          // destination are aligned differently.
          GuardedRow want(width, offset), got(width, offset + 2);
          k.plain(v.data(), want.data(), width);
          k.fast(v.data(), got.data(), width);
          ASSERT_EQ(0, std::memcmp(got.data(), want.data(), width));
          ASSERT_TRUE(got.guardsUntouched(0, width - 1));
        }
      }
    }
  }
}

// Every single nonzero byte, and every single zero byte of a full row: the
// edges of the chunks and of the overlapping last chunk.
TEST_P(SquareBytes_Simd, rowTestsMatchThePlainOnesAroundEveryColumn) {
  const SquareKernels& fast = *GetParam().kernels;
  const SquareKernels& plain = kSquareKernelsScalar;
  for (int width : kRowWidths) {
    for (uint8_t background : {uint8_t{0}, uint8_t{255}}) {
      std::vector<uint8_t> row(width, background);
      // Column -1 stands for the unchanged row, which covers the uniform all-zero and all-255
      // rows.
      for (int x = -1; x < width; ++x) {
        SCOPED_TRACE("width " + std::to_string(width) + " column " + std::to_string(x) +
                     " background " + std::to_string(background));
        // The value 1 is the smallest foreground byte; a kernel that looked only at the top bit
        // would take it for background. The byte is put back after the checks, so each pass
        // differs from the uniform row in one column only.
        if (x >= 0) row[x] = background == 0 ? 1 : 0;
        ASSERT_EQ(fast.rowIsZero(row.data(), width), plain.rowIsZero(row.data(), width));
        ASSERT_EQ(fast.countRuns(row.data(), width), plain.countRuns(row.data(), width));
        if (x >= 0) row[x] = background;
      }
    }
  }
  // A single changed byte gives at most two runs, so random rows follow to exercise higher counts
  // with runs crossing the chunk borders.
  std::mt19937 rng(9);
  for (int width : kRowWidths) {
    for (double density : {0.05, 0.5, 0.9}) {
      std::vector<uint8_t> row(width);
      FillRandom(row.data(), width, density, rng);
      ASSERT_EQ(fast.countRuns(row.data(), width), plain.countRuns(row.data(), width))
          << "width " << width << " density " << density;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(KernelSets, SquareBytes_Simd, ::testing::ValuesIn(KernelSets()),
                         [](const auto& kernelSet) { return std::string(kernelSet.param.name); });

// The plain kernels are the reference for the others, so they are held to fixed answers here. A
// run is a stretch of nonzero bytes whatever their values: 1 2 3 4 is one run, and 0 7 7 0 0 200
// has two.
TEST(SquareBytes_PlainKernels, countRunsAndRowIsZeroFollowTheirDefinitions) {
  const struct {
    std::vector<uint8_t> row;
    int runs;
    bool zero;
  } cases[] = {
      {{0}, 0, true},
      {{9}, 1, false},
      {{0, 0, 0, 0}, 0, true},
      {{1, 2, 3, 4}, 1, false},
      {{1, 0, 1, 0, 1}, 3, false},
      {{0, 7, 7, 0, 0, 200}, 2, false},
  };
  for (const auto& c : cases) {
    const int width = static_cast<int>(c.row.size());
    EXPECT_EQ(kSquareKernelsScalar.countRuns(c.row.data(), width), c.runs);
    EXPECT_EQ(kSquareKernelsScalar.rowIsZero(c.row.data(), width), c.zero);
  }
}

// --- Whole operations ---------------------------------------------------------

using BytePathFn = void (*)(const uint8_t*, uint8_t*, int, int, const SquareKernels&);
using RunPathFn = void (*)(const uint8_t*, uint8_t*, int, int);

// One operation in its byte form and its run form, with the per-pixel model both must agree with.
struct OperationCase {
  const char* name;
  BytePathFn bytes;
  RunPathFn runs;
  Mask (*model)(const Mask&, int, int);
};

// The models that take a shape flag are wrapped in lambdas that fix it to the full square. The
// lambdas capture nothing, which is what lets them convert to the plain function pointer of the
// table.
const OperationCase kOperations[] = {
    {"dilate8", Dilate8Bytes, Dilate8Runs,
     [](const Mask& in, int w, int h) { return NaiveDilate(in, w, h, true); }},
    {"erode8", Erode8Bytes, Erode8Runs,
     [](const Mask& in, int w, int h) { return NaiveErode(in, w, h, true); }},
    {"close", CloseBytes, CloseRuns, NaiveClose},
    {"open", OpenBytes, OpenRuns,
     [](const Mask& in, int w, int h) {
       // The order matters: eroding first removes what the square does not fit into, and dilating
       // then restores the rest. Swapped, this would no longer be an opening.
       return NaiveDilate(NaiveErode(in, w, h, true), w, h, true);
     }},
};

// Random masks of the given density with some rows cleared, so that the rows
// written as 0 without computing them meet rows that are computed.
Mask WithClearedRows(Mask m, MaskSize size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::bernoulli_distribution clear(0.3);
  // Each row is cleared as a whole with probability 0.3, so cleared rows can also follow each
  // other or lie at the top and bottom.
  for (int y = 0; y < size.height; ++y)
    if (clear(rng)) std::memset(m.data() + static_cast<size_t>(y) * size.width, 0, size.width);
  return m;
}

struct MaskCase {
  MaskSize size;
  std::string name;
  Mask mask;
};

// Each size yields 22 masks: nine densities with and without cleared rows, one parity pattern and
// three of blobs. The seed advances with each random step, so the first size uses 500 to 521.
// Inserting a case shifts the seeds, and thus the masks, of those after it.
std::vector<MaskCase> MaskCases() {
  std::vector<MaskCase> cases;
  uint32_t seed = 500;
  // A copy, because the shared list of sizes must not grow.
  std::vector<MaskSize> sizes = AwkwardSizes();
  for (MaskSize s : {MaskSize{15, 4}, MaskSize{16, 3}, MaskSize{17, 6}, MaskSize{48, 5},
                     MaskSize{65, 7}, MaskSize{640, 12}})
    sizes.push_back(s);
  for (MaskSize size : sizes) {
    const std::string dims = std::to_string(size.width) + "x" + std::to_string(size.height);
    for (double density : {0.0, 0.02, 0.1, 0.3, 0.5, 0.7, 0.9, 0.98, 1.0}) {
      const std::string name = dims + " random " + std::to_string(density);
      Mask m = MakeMask(size, Pattern::kRandom, density, seed++);
      cases.push_back({size, name, m});
      cases.push_back({size, name + " cleared rows", WithClearedRows(m, size, seed++)});
    }
    cases.push_back(
        {size, dims + " parity rows", MakeMask(size, Pattern::kParityRows, 0.5, seed++)});
    for (double density : {0.05, 0.3, 0.8})
      cases.push_back({size, dims + " blobs " + std::to_string(density),
                       MakeMask(size, Pattern::kBlobs, density, seed++)});
  }
  return cases;
}

// The masks are built on first use and then kept, so both tests that walk them see the same cases.
const std::vector<MaskCase>& AllMaskCases() {
  static const std::vector<MaskCase> cases = MaskCases();
  return cases;
}

TEST(SquareBytes_Operations, everyKernelSetGivesThePixelModel) {
  for (const MaskCase& c : AllMaskCases()) {
    const int w = c.size.width, h = c.size.height;
    for (const OperationCase& op : kOperations) {
      // The model does not depend on the kernel set, so it is computed once per operation and
      // mask.
      const Mask want = op.model(c.mask, w, h);
      for (const KernelSetCase& set : KernelSets()) {
        SCOPED_TRACE(c.name + " " + op.name + " " + set.name);
        // Filled with 7, which is not a valid output byte: SameMask accepts only 0 and 255, so a
        // byte the operation forgot to write is reported even where it would pass as foreground.
        Mask apart(c.mask.size(), 7);
        op.bytes(c.mask.data(), apart.data(), w, h, *set.kernels);
        ASSERT_TRUE(SameMask(apart, want, w, h));
        Mask same = c.mask;
        // Source and destination are the same memory here. A row is still needed for the row below
        // after its result is stored, so an operation that wrote too early would read its own
        // output.
        op.bytes(same.data(), same.data(), w, h, *set.kernels);
        ASSERT_TRUE(SameMask(same, want, w, h)) << "in place";
      }
    }
  }
}

// The run path on the same masks, whichever path the exported functions take
// for them.
TEST(SquareBytes_Operations, runPathGivesThePixelModel) {
  // The run path takes no kernel set, so each operation runs once per mask, with separate input
  // and output only.
  for (const MaskCase& c : AllMaskCases()) {
    const int w = c.size.width, h = c.size.height;
    for (const OperationCase& op : kOperations) {
      SCOPED_TRACE(c.name + " " + op.name);
      Mask out(c.mask.size(), 7);
      op.runs(c.mask.data(), out.data(), w, h);
      ASSERT_TRUE(SameMask(out, op.model(c.mask, w, h), w, h));
    }
  }
}

// Wide rows of a 640 x 480 mask of dense blobs and of noise: the bytes past
// the scratch rows kept on the stack.
TEST(SquareBytes_Operations, wideImagesGiveThePixelModel) {
  for (MaskSize size : {MaskSize{1700, 9}, MaskSize{640, 480}}) {
    for (Pattern pattern : {Pattern::kBlobs, Pattern::kRandom}) {
      const Mask in = MakeMask(size, pattern, 0.4, 77);
      for (const OperationCase& op : kOperations) {
        SCOPED_TRACE(std::to_string(size.width) + " " + PatternName(pattern) + " " + op.name);
        Mask out(in.size(), 7);
        // Uses only the active kernel set, unlike the test over all sets above.
        op.bytes(in.data(), out.data(), size.width, size.height, ActiveSquareKernels());
        ASSERT_TRUE(SameMask(out, op.model(in, size.width, size.height), size.width, size.height));
      }
    }
  }
}

// --- The choice of path -------------------------------------------------------

TEST(SquareBytes_PreferBytePath, takesBytesForManyRunsPerRowAndRunsForFew) {
  // At 640 columns the striped cases have known counts: x % 320 < 100 gives the two runs 0..99 and
  // 320..419, and x % 64 < 8 gives ten. The switch to bytes must therefore lie between two and ten
  // runs per row at this width. A full mask has many foreground pixels but one run per row, so it
  // stays with runs.
  const int w = 640, h = 48;
  const auto rows = [&](auto fill) {
    Mask m(static_cast<size_t>(w) * h, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) m[static_cast<size_t>(y) * w + x] = fill(x, y) ? 255 : 0;
    return m;
  };
  const struct {
    const char* name;
    Mask mask;
    bool bytes;
  } cases[] = {
      {"empty", rows([](int, int) { return false; }), false},
      {"full", rows([](int, int) { return true; }), false},
      {"two runs per row", rows([](int x, int) { return x % 320 < 100; }), false},
      {"a run every 64 columns", rows([](int x, int) { return x % 64 < 8; }), true},
      {"noise", MakeMask({w, h}, Pattern::kRandom, 0.5, 3), true},
  };
  for (const auto& c : cases) {
    for (const KernelSetCase& set : KernelSets()) {
      SCOPED_TRACE(std::string(c.name) + " " + set.name);
      // The choice has to be the same for each kernel set, as the expected value does not vary
      // with the set.
      EXPECT_EQ(PreferBytePath(c.mask.data(), w, h, *set.kernels), c.bytes);
    }
  }
}

TEST(SquareBytes_ActiveKernels, followTheKernelSetOfTheConversions) {
  const char* scalar = std::getenv("LUMENO_SCALAR_KERNELS");
  // Only the exact value 1 forces the scalar set. The test then ends early, without comparing
  // against the set of the conversions.
  if (scalar != nullptr && std::strcmp(scalar, "1") == 0) {
    EXPECT_EQ(&ActiveSquareKernels(), &kSquareKernelsScalar);
    return;
  }
  // The sets are compared by address, so the active one must be the very object and not an equal
  // copy.
  switch (ActiveMaskKernels().set) {
    case KernelSet::kScalar:
      EXPECT_EQ(&ActiveSquareKernels(), &kSquareKernelsScalar);
      break;
#ifdef KELTOR_HAVE_SSE2
    case KernelSet::kSse2:
      EXPECT_EQ(&ActiveSquareKernels(), &kSquareKernelsSse2);
      break;
#endif
#ifdef KELTOR_HAVE_AVX2
    case KernelSet::kAvx2:
      EXPECT_EQ(&ActiveSquareKernels(), &kSquareKernelsAvx2);
      break;
#endif
    default:
      // Reached when the conversions use a set that has no case in this build, for example one
      // whose macro is not defined here.
      FAIL() << "no kernels for the active set";
  }
}

}  // namespace
}  // namespace keltor::test
