#include <gtest/gtest.h>

#include "MaskRuns.h"
#include "RandomMasks.h"
#include "RunTestSupport.h"

namespace keltor::test {
namespace {

Runs Scan(const std::vector<uint8_t>& row) {
  Runs runs(RowCapacity(static_cast<int>(row.size())));
  runs.resize(ScanRowRuns(row.data(), static_cast<int>(row.size()), runs.data()));
  return runs;
}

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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Scan(c.row), c.want);
  }
}

TEST(MaskRuns_ScanRowRuns, rowOfMostRunsFitsTheCapacity) {
  for (int width : {1, 2, 3, 4, 31, 32, 33, 101}) {
    SCOPED_TRACE(width);
    std::vector<uint8_t> row(width);
    for (int x = 0; x < width; x += 2) row[x] = 1;
    const Runs runs = Scan(row);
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
      Mask out(in.size(), 7);
      RunImageToMask(image, out.data());
      EXPECT_TRUE(SameMask(out, in, size.width, size.height));
    }
  }
}

TEST(MaskRuns_WriteRowMask, coversTouchingRunsOnce) {
  const Runs runs = {{0, 1}, {2, 4}, {7, 7}};
  Mask row(10, 7);
  WriteRowMask(View(runs), 10, row.data());
  EXPECT_EQ(row, (Mask{255, 255, 255, 255, 255, 0, 0, 255, 0, 0}));
}

TEST(MaskRuns_MaskToRunImage, nullMaskGivesEmptyRows) {
  RunImage image(5, 3);
  for (int y = 0; y < 3; ++y) {
    image.runs(y)[0] = {0, 4};
    image.setCount(y, 1);
  }
  MaskToRunImage(nullptr, image);
  for (int y = 0; y < 3; ++y) EXPECT_EQ(image.count(y), 0);
}

#ifdef KELTOR_HAVE_SSE2

Runs ScanWith(ScanRowRunsFn scan, const uint8_t* row, int width) {
  Runs runs(RowCapacity(width));
  runs.resize(scan(row, width, runs.data()));
  return runs;
}

// Bit for bit against the plain scanner: every width up to 80 (all chunk and
// tail splits), wider rows, every start offset within 16 bytes.
TEST(MaskRuns_ScanRowRunsSse2, matchesTheScalarScanner) {
  std::vector<int> widths;
  for (int w = 1; w <= 80; ++w) widths.push_back(w);
  for (int w : {127, 128, 129, 640, 1001}) widths.push_back(w);
  uint32_t seed = 1;
  for (int width : widths) {
    for (double density : {0.02, 0.5, 0.98}) {
      for (Pattern pattern : {Pattern::kRandom, Pattern::kBlobs}) {
        const Mask m = MakeMask({width + 16, 1}, pattern, density, seed++);
        for (int offset = 0; offset < 16; ++offset) {
          SCOPED_TRACE("width " + std::to_string(width) + " offset " + std::to_string(offset) +
                       " seed " + std::to_string(seed));
          const uint8_t* row = m.data() + offset;
          ASSERT_EQ(ScanWith(ScanRowRunsSse2, row, width), ScanWith(ScanRowRunsScalar, row, width));
        }
      }
    }
  }
}

// Every foreground pattern of one and two 16-byte chunks' worth of edges.
TEST(MaskRuns_ScanRowRunsSse2, matchesTheScalarScannerOnEveryPatternOf18Bytes) {
  const int width = 18;
  std::vector<uint8_t> row(width);
  for (uint32_t bits = 0; bits < (1u << width); ++bits) {
    for (int x = 0; x < width; ++x) row[x] = (bits >> x & 1) ? static_cast<uint8_t>(x + 1) : 0;
    ASSERT_EQ(ScanWith(ScanRowRunsSse2, row.data(), width),
              ScanWith(ScanRowRunsScalar, row.data(), width))
        << "bits " << bits;
  }
}

#endif  // KELTOR_HAVE_SSE2

}  // namespace
}  // namespace keltor::test
