#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "BitmapOutput.h"
#include "ScreenAreaDetector.h"
#include "TempDir.h"
#include "VisionStateGuards.h"
#include "Vistrel.h"

using lumeno::test::ScopedDebugDirectory;
using lumeno::test::TempDir;

namespace {

struct Bin {
  int level;
  uint32_t count;
};

std::array<uint32_t, 256> HistogramOf(const std::vector<Bin>& bins, int64_t* pixels) {
  std::array<uint32_t, 256> h{};
  *pixels = 0;
  for (const Bin& b : bins) {
    h[b.level] += b.count;
    *pixels += b.count;
  }
  return h;
}

TEST(ScreenArea_ChooseThreshold, followsTopPeaksAndValley) {
  // Expected values worked out by hand from the 5-bin smoothing.
  struct Case {
    const char* name;
    std::vector<Bin> bins;
    ScreenAreaThreshold want;
  } cases[] = {
      // s[4..8] = 400, s[148..152] = 600, top 152; the valley is the first
      // empty level after the dark peak.
      {"bimodal", {{0, 5000}, {6, 2000}, {150, 3000}}, {152, 5, 148, 9}},
      // top 10 leaves [5, 5) for the dark peak: p1 = 0; s[3] is the first 0.
      {"top below 10", {{0, 900}, {8, 100}}, {10, 0, 6, 3}},
      // 3 pixels at 255 reach s[255] = 1 = N / 256 but vanish in s[253] and
      // s[254]: no bright peak, so p1 >= p2 and t = 5.
      {"no bright peak", {{50, 300}, {255, 3}}, {255, 48, 0, 5}},
      // An unchanged image: the valley at 0 is lifted to 1.
      {"all zero", {{0, 1000}}, {2, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t pixels = 0;
    const auto histogram = HistogramOf(c.bins, &pixels);
    const ScreenAreaThreshold got = ChooseScreenAreaThreshold(histogram, pixels);
    EXPECT_EQ(got.top, c.want.top);
    EXPECT_EQ(got.darkPeak, c.want.darkPeak);
    EXPECT_EQ(got.brightPeak, c.want.brightPeak);
    EXPECT_EQ(got.threshold, c.want.threshold);
  }
}

struct Rect {
  int left, top, right, bottom;  // right and bottom exclusive
  bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// A camera frame of background luma with each rectangle at its luma.
CImageFrameT<unsigned short> Scene(int width, int height, uint8_t background,
                                   const std::vector<std::pair<Rect, uint8_t>>& patches) {
  CImageFrameT<unsigned short> frame;
  frame.Create(width, height, 2);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t luma = background;
      for (const auto& [r, l] : patches)
        if (r.Contains(x, y)) luma = l;
      frame.Data()[y * width + x] = static_cast<unsigned short>(0x8000 | luma);
    }
  }
  return frame;
}

// Every pixel of mask that differs from 255-inside-want / 0-outside.
int Mismatches(const CImageFrameT<unsigned char>& mask, const std::vector<Rect>& inside) {
  int wrong = 0;
  for (int y = 0; y < mask.Height(); ++y) {
    for (int x = 0; x < mask.Width(); ++x) {
      const bool in = std::any_of(inside.begin(), inside.end(),
                                  [&](const Rect& r) { return r.Contains(x, y); });
      wrong += mask.Data()[y * mask.Width() + x] != (in ? 255 : 0);
    }
  }
  return wrong;
}

std::vector<std::string> FileNames(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class ScreenArea_ComputeMask : public ::testing::Test {
 protected:
  TempDir dir_;
  ScopedDebugDirectory debug_{(dir_.path() / "debug").wstring()};
};

TEST_F(ScreenArea_ComputeMask, keepsTheFirstOfTwoEqualRegionsAndFillsIt) {
  // Two 20 x 20 squares side by side, the right one reaching higher.
  const Rect left{10, 30, 30, 50}, right{60, 20, 80, 40};
  const auto white = Scene(96, 64, 20, {{left, 200}, {right, 200}});
  const auto black = Scene(96, 64, 20, {});
  CImageFrameT<unsigned char> mask;
  EXPECT_EQ(ComputeScreenAreaMask(white, black, mask), 1);
  ASSERT_EQ(mask.Width(), 96);
  ASSERT_EQ(mask.Height(), 64);
  // Right starts at row 20, left at row 30: the right square is numbered first.
  EXPECT_EQ(Mismatches(mask, {right}), 0);
}

TEST_F(ScreenArea_ComputeMask, fillsACShapeToItsRowAndColumnHull) {
  // A C whose bottom bar is shorter than its top bar.
  const Rect top{10, 10, 50, 15}, spine{10, 15, 15, 45}, bottom{10, 45, 40, 50};
  const auto white = Scene(64, 64, 25, {{top, 220}, {spine, 220}, {bottom, 220}});
  const auto black = Scene(64, 64, 25, {});
  CImageFrameT<unsigned char> mask;
  EXPECT_EQ(ComputeScreenAreaMask(white, black, mask), 1);
  // The rows change nothing; the columns 15..39 join the two bars, the
  // columns 40..49 hold the top bar only. A convex hull would also take the
  // triangle between the bars' right ends.
  EXPECT_EQ(Mismatches(mask, {Rect{10, 10, 40, 50}, Rect{40, 10, 50, 15}}), 0);
}

TEST_F(ScreenArea_ComputeMask, findsNothingWhenNothingChanged) {
  struct Case {
    const char* name;
    CImageFrameT<unsigned short> white, black;
  } cases[] = {
      {"equal frames", Scene(64, 48, 90, {}), Scene(64, 48, 90, {})},
      {"white darker than black", Scene(64, 48, 20, {}),
       Scene(64, 48, 90, {{{5, 5, 20, 20}, 200}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CImageFrameT<unsigned char> mask;
    mask.Create(64, 48, 1);
    std::fill(mask.Data(), mask.Data() + mask.Count(), 77);  // stale contents must go
    EXPECT_EQ(ComputeScreenAreaMask(c.white, c.black, mask), 0);
    ASSERT_EQ(mask.Width(), 64);
    ASSERT_EQ(mask.Height(), 48);
    EXPECT_EQ(Mismatches(mask, {}), 0);
  }
}

TEST_F(ScreenArea_ComputeMask, findsNothingInFramesOfTwoSizes) {
  const auto white = Scene(64, 48, 200, {});
  const auto black = Scene(32, 24, 20, {});
  CImageFrameT<unsigned char> mask;
  EXPECT_EQ(ComputeScreenAreaMask(white, black, mask), 0);
  EXPECT_EQ(mask.Width(), 64);  // the white frame's size
  EXPECT_EQ(mask.Height(), 48);
  EXPECT_EQ(Mismatches(mask, {}), 0);
}

TEST_F(ScreenArea_ComputeMask, writesItsFourDebugImagesInOrderEvenWhenNothingIsFound) {
  struct Case {
    const char* name;
    uint8_t whiteLuma;
    int found;
  } cases[] = {{"found", 200, 1}, {"none found", 20, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path folder = dir_.path() / c.name;
    ScopedDebugDirectory debug(folder.wstring());
    const int first = NextDebugImageNumber();
    const auto white = Scene(32, 32, 20, {{{4, 4, 28, 28}, c.whiteLuma}});
    const auto black = Scene(32, 32, 20, {});
    CImageFrameT<unsigned char> mask;
    EXPECT_EQ(ComputeScreenAreaMask(white, black, mask), c.found);
    const std::vector<std::string> want = {
        "ScreenAutoDetectorWhite.bmp", "ScreenAutoDetectorBlack.bmp", "ScreenAutoDetectorMask.bmp",
        "ScreenAutoDetectorMaskFrame.bmp"};
    std::vector<std::string> wantNames;
    for (size_t i = 0; i < want.size(); ++i) {
      const std::wstring name = DebugFileName(first + static_cast<int>(i),
                                              std::wstring(want[i].begin(), want[i].end()).c_str());
      wantNames.emplace_back(name.begin(), name.end());
    }
    std::sort(wantNames.begin(), wantNames.end());
    EXPECT_EQ(FileNames(folder), wantNames);
  }
}

}  // namespace
