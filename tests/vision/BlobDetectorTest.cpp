// CBlobDetector end to end: detection of the masked, thresholded frame, the
// bright counter and its update interval, the size limits and the shared
// state. The call counter is process-wide, so interval tests first make one
// call with interval 1 (which always updates and restarts the count) and
// observe the pattern from there; behaviour right after loading is checked in
// a fresh process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ConnectedComponents.h"
#include "SyntheticFrames.h"
#include "Vistrel.h"

namespace {

// The high byte is set in every generated element, so a detector that compared whole 16-bit values
// instead of the low byte would call even luma 10 bright.
constexpr unsigned short kChroma = 0x8000;

// One matching set of inputs for a detector call. The frame and mask hold one 16-bit element per
// pixel with luma in the low byte, and the counter holds one byte per pixel. Width has to be a
// multiple of 32 for the detector to accept the set. Tests that depend on particular counter
// values write them after construction.
struct Frames {
  Frames(int frameWidth, int frameHeight, unsigned char luma = 10)
      : width(frameWidth), height(frameHeight) {
    frame.Create(width, height, 2);
    Fill(luma);
    lumeno::sim::FillMask(mask, width, height);
    counter.Create(width, height, 1);
  }
  // Runs over Count() elements and overwrites them all, so SetLuma calls have to come after it.
  void Fill(unsigned char luma) {
    for (int i = 0; i < frame.Count(); ++i) frame.Data()[i] = kChroma | luma;
  }
  void SetLuma(int x, int y, unsigned char luma) { frame.Data()[y * width + x] = kChroma | luma; }
  unsigned char& Counter(int x, int y) { return counter.Data()[y * width + x]; }
  // The detector object dies at the end of the statement, yet its results stay readable through
  // Table because the object table is process-wide. The default interval of 1 also restarts the
  // shared call count.
  unsigned Detect(unsigned char threshold, int interval = 1) {
    return CBlobDetector()(frame, threshold, counter, mask, interval);
  }
  int width, height;
  CImageFrameT<unsigned short> frame, mask;
  CImageFrameT<unsigned char> counter;
};

// Copies the records out, because the next detection from any instance reuses the same table. The
// count may not exceed 256, the table's size.
std::vector<TBlobObject> Table(unsigned count) {
  const TBlobObject* objs = CBlobDetector().GetObjs();
  return {objs, objs + count};
}

// Compares whole records byte by byte, so a difference in any field counts. The size test comes
// first to keep memcmp inside both vectors, and the empty test avoids passing it the null pointers
// that empty vectors may return.
bool SameRecords(const std::vector<TBlobObject>& a, const std::vector<TBlobObject>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(TBlobObject)) == 0);
}

// The independent expectation: threshold (frame AND mask) pixel by pixel and
// label the bits with a separate labeller.
std::vector<TBlobObject> ExpectedTable(const Frames& f, unsigned char threshold) {
  // One bit per pixel, lowest bit first. The division loses nothing since the widths used are
  // multiples of 32. In a 64-wide frame, pixel (37, 1) has index 101 and lands in word 3, bit 5.
  std::vector<uint32_t> bits(f.width * f.height / 32, 0);
  // The mask is applied before the comparison, so a masked pixel has value 0 and still passes a
  // threshold of 0.
  for (int i = 0; i < f.width * f.height; ++i)
    if (((f.frame.Data()[i] & f.mask.Data()[i]) & 0xFF) >= threshold)
      bits[i / 32] |= 1u << (i % 32);
  // Takes the same limits as the detector, 256 objects and 640 x 480 pixels, so both stop at the
  // same object count. It lives on the heap rather than taking up stack space.
  auto labeller = std::make_unique<CConnectedComponentScanlineAlogrithm<256, 640, 480>>();
  labeller->Detect(bits.data(), f.width, f.height);
  return {labeller->objects, labeller->objects + labeller->objectCount};
}

// One call with interval 1: the counter frame is updated and the call
// counter restarts, so the next update with interval k falls on the k-th call
// after this one.
void RestartCallCount() {
  // 32 x 1 is the smallest frame the detector accepts. A smaller one would be refused, and a
  // refused call does not touch the count.
  Frames f(32, 1);
  f.Detect(200, 1);
}

// ---- detection ----

TEST(BlobDetector_Detect, darkFrameGivesNoObjects) {
  // Luma 199 is one below the threshold. Together with the next test, where 200 is found, it fixes
  // the comparison as "greater than or equal".
  Frames f(640, 480, 199);
  EXPECT_EQ(f.Detect(200), 0u);
}

TEST(BlobDetector_Detect, singlePixelGivesOneExactObject) {
  Frames f(64, 8);
  f.SetLuma(37, 5, 200);
  ASSERT_EQ(f.Detect(200), 1u);
  const TBlobObject b = Table(1)[0];
  // The box is half open: the pixel at (37, 5) gives right edge 38 and bottom edge 6, one past the
  // last column and row.
  const TBlobObject expected = {1, 5, 37, 37, 5, 37, 5, 38, 6, 1};
  EXPECT_EQ(std::memcmp(&b, &expected, sizeof b), 0);
}

TEST(BlobDetector_Detect, matchesLabellerOnMaskedThresholdedFrame) {
  struct Case {
    int width, height, spots;
    bool randomMask;
  };
  // Covers a one-row frame, a frame without spots, and the full 640 x 480 size with few and many
  // spots, with and without a random mask. The thresholds start at 0, where masked pixels count
  // too, and end at 255, where only full luma does.
  const Case cases[] = {{32, 1, 0, true},      {32, 7, 0, false},    {64, 40, 4, true},
                        {320, 240, 32, false}, {640, 480, 32, true}, {640, 480, 200, true},
                        {640, 480, 200, false}};
  for (const Case& c : cases)
    for (unsigned char threshold : {0, 1, 40, 200, 250, 251, 255}) {
      SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " spots " +
                   std::to_string(c.spots) + " threshold " + std::to_string(threshold));
      Frames f(c.width, c.height);
      lumeno::sim::RenderSpots(f.frame, c.width, c.height,
                               lumeno::sim::ScatterSpots(c.width, c.height, c.spots, 1, 6, 7), {});
      if (c.randomMask) {
        // The mask generator's 8-bit result is widened: any nonzero entry becomes 0xFFFF, so a
        // kept pixel passes with its luma unchanged.
        const auto mask8 = lumeno::sim::RandomBlobMask(c.width, c.height, 60, c.width / 4 + 1, 3);
        for (int i = 0; i < c.width * c.height; ++i) f.mask.Data()[i] = mask8[i] ? 0xFFFF : 0;
      }
      const auto expected = ExpectedTable(f, threshold);
      // The counts must agree before the records are compared, otherwise stale entries beyond the
      // real count would be read.
      ASSERT_EQ(f.Detect(threshold), expected.size());
      ASSERT_TRUE(SameRecords(Table(static_cast<unsigned>(expected.size())), expected));
    }
}

TEST(BlobDetector_Detect, syntheticSpotsAreFoundAtTheirCentres) {
  Frames f(640, 480);
  const auto spots = lumeno::sim::ScatterSpots(640, 480, 32, 2, 6, 11);
  lumeno::sim::RenderSpots(f.frame, 640, 480, spots, {});
  // Equal counts mean that no spot was lost and no two were merged, which the centre search below
  // could not show by itself.
  ASSERT_EQ(f.Detect(200), spots.size());
  const auto table = Table(static_cast<unsigned>(spots.size()));
  for (const auto& s : spots) {
    const bool found = std::any_of(table.begin(), table.end(), [&](const TBlobObject& b) {
      // The centroid is the coordinate sum divided by the area. The cast keeps the fraction, which
      // integer division would drop and so shift the centre by up to a pixel.
      return std::abs(b.sumX / static_cast<double>(b.area) - s.x) < 0.5 &&
             std::abs(b.sumY / static_cast<double>(b.area) - s.y) < 0.5;
    });
    EXPECT_TRUE(found) << s.x << "," << s.y;
  }
}

TEST(BlobDetector_Detect, threeHundredPixelsInRowZeroGiveTheFirst256) {
  Frames f(640, 4);
  // The lit columns are 0, 2, ... 598, each parted from the next by a dark one, so they form 300
  // separate objects.
  for (int i = 0; i < 300; ++i) f.SetLuma(2 * i, 0, 255);
  ASSERT_EQ(f.Detect(200), 256u);
  const auto table = Table(256);
  // Records follow scan order, so record i starts at column 2i and the last one kept starts at
  // 510. The 44 objects further right are dropped without disturbing the earlier ones.
  for (int i = 0; i < 256; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(table[i].left, 2 * i);
    EXPECT_EQ(table[i].bottom, 1);
    EXPECT_EQ(table[i].closedFlag, 1);
  }
}

TEST(BlobDetector_Detect, maskRemovesPixelsAndKeepsThoseWithAllLowBits) {
  Frames f(64, 2);
  f.SetLuma(3, 0, 255);              // masked out below
  f.SetLuma(20, 0, 255);             // kept by 0x00FF
  f.SetLuma(40, 0, 255);             // kept by 0xFFFF
  f.frame.Data()[50] = 0xFF00 | 16;  // bright chroma, dark luma
  // 0x80FF masked with 0xFF00 leaves 0x8000, whose low byte is 0, so the pixel is dark despite the
  // nonzero result. At pixel 20 the opposite mask leaves 0x00FF, which is bright.
  f.mask.Data()[3] = 0xFF00;
  f.mask.Data()[20] = 0x00FF;
  ASSERT_EQ(f.Detect(200), 2u);
  EXPECT_EQ(Table(2)[0].left, 20);
  EXPECT_EQ(Table(2)[1].left, 40);
}

TEST(BlobDetector_Detect, thresholdZeroMakesEveryPixelForegroundMaskedOnesToo) {
  Frames f(64, 3, 0);
  // Each masked value is 0, and 0 >= 0 holds, so all 64 * 3 = 192 pixels join into one object that
  // fills the frame.
  lumeno::sim::FillMask(f.mask, 64, 3, 0);
  ASSERT_EQ(f.Detect(0), 1u);
  const TBlobObject b = Table(1)[0];
  EXPECT_EQ(b.area, 192);
  EXPECT_EQ(b.right, 64);
  EXPECT_EQ(b.bottom, 3);
}

TEST(BlobDetector_Detect, instancesShareOneTable) {
  Frames f(32, 2);
  f.SetLuma(9, 1, 255);
  CBlobDetector a, b;
  ASSERT_EQ(a(f.frame, 200, f.counter, f.mask, 1), 1u);
  EXPECT_EQ(a.GetObjs(), b.GetObjs());
  EXPECT_EQ(b.GetObjs()[0].sumX, 9);
}

TEST(BlobDetector_Detect, assignmentChangesNothing) {
  Frames f(32, 2);
  f.SetLuma(4, 0, 255);
  ASSERT_EQ(f.Detect(200), 1u);
  // Takes all 256 records, not just the one in use, so a change to the unused tail would be
  // noticed as well.
  const auto before = Table(256);
  CBlobDetector a, b;
  EXPECT_EQ(&(a = b), &a);
  EXPECT_TRUE(SameRecords(Table(256), before));
}

TEST(BlobDetector_Detect, frameSizeChangesAreFollowed) {
  struct Size {
    int width, height;
  };
  // Goes from large to small and back, so row lengths or labels left over from an earlier size
  // would show up in a later result.
  for (const Size s : {Size{640, 480}, Size{64, 8}, Size{640, 480}, Size{32, 1}, Size{96, 100}}) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
    Frames f(s.width, s.height);
    // Lights the two opposite corners. Records come in scan order, so (0, 0) is record 0 although
    // it is set second. The far corner has area 1, which makes its sums equal its coordinates.
    f.SetLuma(s.width - 1, s.height - 1, 255);
    f.SetLuma(0, 0, 255);
    ASSERT_EQ(f.Detect(200), 2u);
    EXPECT_EQ(Table(2)[1].sumX, s.width - 1);
    EXPECT_EQ(Table(2)[1].sumY, s.height - 1);
  }
}

TEST(BlobDetector_Detect, frameWithSpareElementsUsesTheFirstWidthTimesHeight) {
  Frames f(32, 2);
  f.frame.Create(32, 2, 4);  // 128 elements for 64 pixels
  // The spare 64 elements are bright too, so reading past the first 64 would give an area above
  // 64.
  for (int i = 0; i < f.frame.Count(); ++i) f.frame.Data()[i] = kChroma | 255;
  ASSERT_EQ(f.Detect(200), 1u);
  EXPECT_EQ(Table(1)[0].area, 64);
}

// ---- the bright counter ----

// Counter of a bright (luma 255) and a dark (luma 0) pixel after each call.
std::vector<std::pair<int, int>> CounterTrace(int calls, int interval) {
  Frames f(32, 1, 0);
  f.SetLuma(0, 0, 255);
  // Starting at 100 leaves room in both directions, so saturation cannot hide a step. Each update
  // shows as +1 for the bright pixel and -1 for the dark one.
  for (int i = 0; i < 32; ++i) f.counter.Data()[i] = 100;
  std::vector<std::pair<int, int>> trace;
  for (int i = 0; i < calls; ++i) {
    f.Detect(200, interval);
    trace.push_back({f.Counter(0, 0), f.Counter(1, 0)});
  }
  return trace;
}

TEST(BlobDetector_Counter, intervalZeroOrOneUpdatesEveryCall) {
  for (int interval : {0, 1}) {
    SCOPED_TRACE(interval);
    // No restart is needed beforehand, because these intervals update whatever the shared count
    // was.
    const std::vector<std::pair<int, int>> expected = {{101, 99}, {102, 98}, {103, 97}, {104, 96}};
    EXPECT_EQ(CounterTrace(4, interval), expected);
  }
}

TEST(BlobDetector_Counter, intervalThreeUpdatesEveryThirdCallAfterAnUpdate) {
  RestartCallCount();  // counts as the first call of the pattern
  // The restart call updated, so the next two calls skip and the third updates, then again the
  // sixth. CounterTrace uses new frames, but the count carries over since it belongs to the
  // process.
  const std::vector<std::pair<int, int>> expected = {{100, 100}, {100, 100}, {101, 99},
                                                     {101, 99},  {101, 99},  {102, 98}};
  EXPECT_EQ(CounterTrace(6, 3), expected);
}

TEST(BlobDetector_Counter, intervalTwoAlternates) {
  RestartCallCount();
  // The call right after the restart skips and the one after that updates, giving skip, update,
  // skip, update.
  const std::vector<std::pair<int, int>> expected = {{100, 100}, {101, 99}, {101, 99}, {102, 98}};
  EXPECT_EQ(CounterTrace(4, 2), expected);
}

// Holds only if no detection has run in the process yet. It returns a bool rather than using test
// macros because its caller turns the result into an exit code.
bool FirstSevenCallsUpdateOnFirstFourthSeventh() {
  const std::vector<std::pair<int, int>> expected = {{101, 99}, {101, 99}, {101, 99}, {102, 98},
                                                     {102, 98}, {102, 98}, {103, 97}};
  return CounterTrace(7, 3) == expected;
}

TEST(BlobDetector_Counter, firstCallsAfterLoadingUpdateOnFirstFourthSeventh) {
  // A fresh process, so the process-wide call counter starts at 0.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe style starts the test program again for the child, so detections made by
  // earlier tests here do not reach it. Exit code 0 stands for a matching trace.
  EXPECT_EXIT(std::exit(FirstSevenCallsUpdateOnFirstFourthSeventh() ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
}

TEST(BlobDetector_Counter, saturatesAt255AndAtZero) {
  Frames f(32, 1, 0);
  f.SetLuma(0, 0, 255);
  f.SetLuma(1, 0, 255);
  // Sets each end of the byte range and its neighbour: 254 may still rise to 255 and 1 may still
  // fall to 0, while 255 and 0 have to stay rather than wrap.
  f.Counter(0, 0) = 255;
  f.Counter(1, 0) = 254;
  f.Counter(2, 0) = 0;
  f.Counter(3, 0) = 1;
  f.Detect(200, 1);
  EXPECT_EQ(f.Counter(0, 0), 255);
  EXPECT_EQ(f.Counter(1, 0), 255);
  EXPECT_EQ(f.Counter(2, 0), 0);
  EXPECT_EQ(f.Counter(3, 0), 0);
}

TEST(BlobDetector_Counter, countsFortyBelowTheThresholdAndWrapsBelowForty) {
  struct Case {
    unsigned char threshold;
    unsigned char luma;
    bool bright;  // for the counter
    bool detected;
  };
  // The counter's limit is threshold - 40 in 8-bit arithmetic: 200 gives 160, 30 gives 246 and 0
  // gives 216. Detection uses the plain threshold, so at threshold 30 a luma of 245 is detected
  // yet lowers the counter.
  const Case cases[] = {{200, 160, true, false}, {200, 159, false, false}, {200, 200, true, true},
                        {40, 0, true, false},    {41, 0, false, false},    {30, 246, true, true},
                        {30, 245, false, true},  {30, 29, false, false},   {0, 215, false, true},
                        {0, 216, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("threshold " + std::to_string(c.threshold) + " luma " + std::to_string(c.luma));
    Frames f(32, 1, c.luma);
    for (int i = 0; i < 32; ++i) f.counter.Data()[i] = 50;
    // All pixels share one luma, so the frame is either one object or none, and any counter pixel
    // can stand for the rest.
    ASSERT_EQ(f.Detect(c.threshold, 1), c.detected ? 1u : 0u);
    EXPECT_EQ(f.Counter(5, 0), c.bright ? 51 : 49);
  }
}

TEST(BlobDetector_Counter, zeroMaskGivesNoObjectsButCounterSeesWholeFrame) {
  Frames f(64, 4);
  f.SetLuma(10, 2, 255);
  lumeno::sim::FillMask(f.mask, 64, 4, 0);
  struct Case {
    unsigned char threshold;
    int background;  // counter of a background pixel (luma 10) after the call
  };
  // Luma 10 is compared with the wrapped limit: threshold 45 gives 5, so the count rises from 7 to
  // 8, while 1 gives 217 and the count falls to 6. Threshold 0 is left out because masked pixels
  // would then be detected.
  for (const Case c : {Case{1, 6}, Case{45, 8}, Case{200, 6}, Case{255, 6}}) {
    SCOPED_TRACE(static_cast<int>(c.threshold));
    f.Counter(10, 2) = 0;
    f.Counter(11, 2) = 7;
    EXPECT_EQ(f.Detect(c.threshold, 1), 0u);
    EXPECT_EQ(f.Counter(10, 2), 1);
    EXPECT_EQ(f.Counter(11, 2), c.background);
  }
}

// ---- size limits ----

TEST(BlobDetector_Limits, framesBreakingTheLimitsGiveZeroAndWriteNothing) {
  struct Case {
    const char* name;
    int width, height;          // of the frame
    int maskWidth, maskHeight;  // of the mask
    int counterWidth, counterHeight;
    int frameBytesPerPixel = 2;  // 1 gives half the elements needed
    int maskBytesPerPixel = 2;
  };
  // Several cases break one rule while satisfying its neighbours: 672 is a multiple of 32 but too
  // wide, and the transposed mask and the 128 x 1 counter have the right number of pixels in the
  // wrong shape.
  const Case cases[] = {
      {"empty", 0, 0, 0, 0, 0, 0},
      {"zeroHeight", 64, 0, 64, 0, 64, 0},
      {"widthNotMultipleOf32", 48, 2, 48, 2, 48, 2},
      {"widthAbove640", 672, 2, 672, 2, 672, 2},
      {"heightAbove480", 32, 481, 32, 481, 32, 481},
      {"maskOfOtherHeight", 64, 4, 64, 2, 64, 4},
      {"maskTransposed", 64, 32, 32, 64, 64, 32},
      {"counterOfOtherWidth", 64, 2, 64, 2, 128, 1},
      {"frameTooFewElements", 64, 2, 64, 2, 64, 2, 1, 2},
      {"maskTooFewElements", 64, 2, 64, 2, 64, 2, 2, 1},
  };
  // A known table to be left alone.
  Frames known(32, 2);
  known.SetLuma(7, 1, 255);
  ASSERT_EQ(known.Detect(200), 1u);
  const auto before = Table(256);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CImageFrameT<unsigned short> frame, mask;
    CImageFrameT<unsigned char> counter;
    frame.Create(c.width, c.height, c.frameBytesPerPixel);
    for (int i = 0; i < frame.Count(); ++i) frame.Data()[i] = kChroma | 255;
    mask.Create(c.maskWidth, c.maskHeight, c.maskBytesPerPixel);
    for (int i = 0; i < mask.Count(); ++i) mask.Data()[i] = 0xFFFF;
    counter.Create(c.counterWidth, c.counterHeight, 1);
    for (int i = 0; i < counter.Count(); ++i) counter.Data()[i] = 9;

    // Restores the known table and restarts the call count.
    ASSERT_EQ(known.Detect(200, 1), 1u);
    // Confirms that the whole table is back to the known state, so a difference found after the
    // refused call can only come from that call.
    ASSERT_TRUE(SameRecords(Table(256), before));

    EXPECT_EQ(CBlobDetector()(frame, 200, counter, mask, 2), 0u);
    for (int i = 0; i < counter.Count(); ++i) ASSERT_EQ(counter.Data()[i], 9) << i;
    EXPECT_TRUE(SameRecords(Table(256), before));

    // Had the refused call counted, this would be the third call after the
    // restart and update the counter.
    Frames probe(32, 1, 0);
    probe.SetLuma(0, 0, 255);
    // Interval 2 makes this the first counted call after the restart, which skips. The probe's
    // counter is not written here, so the check for 0 also relies on Create having zeroed it.
    probe.Detect(200, 2);
    EXPECT_EQ(probe.Counter(0, 0), 0);
  }
}

// Looks at all 256 records and is meaningful only before the first detection in a process, hence
// the bool result for a child's exit code.
bool TableIsAllZero() {
  const TBlobObject* objs = CBlobDetector().GetObjs();
  const std::vector<TBlobObject> zeros(256, TBlobObject{});
  return std::memcmp(objs, zeros.data(), 256 * sizeof(TBlobObject)) == 0;
}

TEST(BlobDetector_Fresh, getObjsBeforeAnyCallIsAllZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(TableIsAllZero() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
