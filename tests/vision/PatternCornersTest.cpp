// Pattern corners: the preparation and the spacing against their formulas,
// the detection against a naive model (flood fill, per-pixel erosion) on
// random chequers, its suppression and selection rules on small scenes, the
// layer match against the known marker of every synthetic corner, and the
// whole chain on frames of the virtual camera against the homography's image
// of every marker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "BitmapOutput.h"
#include "CalibrationPattern.h"
#include "ChessResponse.h"
#include "FileBytes.h"
#include "Homography.h"
#include "PatternCorners.h"
#include "PatternScenes.h"
#include "TempDir.h"
#include "VirtualCameraFrames.h"
#include "VisionStateGuards.h"

namespace {

using lumeno::sim::CVirtualCameraFrames;
using lumeno::sim::Homography;
using lumeno::sim::Point2;
using lumeno::sim::ScreenView;
using lumeno::test::Le32;
using lumeno::test::ReadFileBytes;
using lumeno::test::ScopedDebugDirectory;
using lumeno::test::TempDir;
using Frame = CImageFrameT<unsigned char>;

constexpr int kCameraWidth = 640;
constexpr int kCameraHeight = 480;
constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;

// One byte per pixel, so width x height elements; the fill is written out because a frame that
// kept its memory would not be zeroed.
Frame MakeFrame(int width, int height, unsigned char fill = 0) {
  Frame f;
  f.Create(width, height, 1);
  std::fill(f.Data(), f.Data() + width * height, fill);
  return f;
}

// No bounds check: the caller keeps x and y inside the frame.
unsigned char& At(Frame& f, int x, int y) {
  return f.Data()[static_cast<size_t>(y) * f.Width() + x];
}

// Debug images of one test go to a folder removed afterwards.
class DebugFolder {
 public:
  // dir_ is declared before guard_, so the folder exists when guard_ is built from its path and is
  // still there when guard_ is destroyed. Swapping the members would break both.
  DebugFolder() : guard_(dir_.path().wstring()) {}
  // The number is the one NextDebugImageNumber gave before the call under test; files written by
  // that call count up from it.
  std::filesystem::path File(int number, const wchar_t* name) const {
    return dir_.path() / DebugFileName(number, name);
  }

 private:
  TempDir dir_;
  ScopedDebugDirectory guard_;
};

// ---------------------------------------------------------------------------
// Preparation and spacing

TEST(PatternCorners_Prepare, matchesFormulaOnRandomFrames) {
  std::mt19937 rng(11);
  // The expected value is worked out step by step: capture 200 and black 61 give 200 - 30 = 170, a
  // negative difference gives 0, then the frame's range is stretched to 0..255. Pixels outside the
  // screen take part in the stretch as zeros.
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    const int w = 64, h = 32;
    Frame capture = MakeFrame(w, h), mask = MakeFrame(w, h), black = MakeFrame(w, h);
    for (int i = 0; i < w * h; ++i) {
      capture.Data()[i] = static_cast<unsigned char>(rng());
      black.Data()[i] = static_cast<unsigned char>(rng());
      const uint32_t r = rng() % 8;
      mask.Data()[i] = r == 0 ? 0 : (r == 1 ? 128 : 255);  // only 255 counts as screen
    }
    std::vector<int> expected(w * h);
    for (int i = 0; i < w * h; ++i)
      expected[i] =
          mask.Data()[i] == 255 ? std::max(0, capture.Data()[i] - black.Data()[i] / 2) : 0;
    const auto [lo, hi] = std::minmax_element(expected.begin(), expected.end());
    // Copied into integers first, because lo and hi point into the vector that the next loop
    // overwrites.
    const int mn = *lo, mx = *hi;
    for (int& v : expected) v = mn == mx ? v : (v - mn) * 255 / (mx - mn);
    for (int i = 0; i < w * h; ++i) expected[i] &= mask.Data()[i];

    PreparePatternImage(capture, mask, black, CalibrateDebug{});
    for (int i = 0; i < w * h; ++i) ASSERT_EQ(capture.Data()[i], expected[i]) << i;
  }
}

// 100 - 40 / 2 is 80 at every pixel. With minimum and maximum equal the stretch would divide by
// zero, so the values stay as they are.
TEST(PatternCorners_Prepare, leavesUniformResultUnstretched) {
  Frame capture = MakeFrame(32, 2, 100), mask = MakeFrame(32, 2, 255), black = MakeFrame(32, 2, 40);
  PreparePatternImage(capture, mask, black, CalibrateDebug{});
  for (int i = 0; i < 64; ++i) ASSERT_EQ(capture.Data()[i], 80);
}

class RecordingView : public ICalibrateDebugView {
 public:
  // Stores a copy, so a test can look at the image as it was when shown, whatever happens to the
  // frame later.
  void ShowImage(const CImageFrameT<unsigned char>& image) override { shown.push_back(image); }
  void Label(int, int, const std::wstring&) override {}
  std::vector<Frame> shown;
};

TEST(PatternCorners_Prepare, showsStretchedImageInSimulationAndRefusesOtherSizes) {
  // Against black 0 the values 10 and 60 keep their distance of 50, so the stretch takes them to 0
  // and 255.
  Frame capture = MakeFrame(32, 2, 10), mask = MakeFrame(32, 2, 255), black = MakeFrame(32, 2, 0);
  At(capture, 5, 1) = 60;
  RecordingView view;
  PreparePatternImage(capture, mask, black, CalibrateDebug{0, &view});
  ASSERT_EQ(view.shown.size(), 1u);
  EXPECT_EQ(At(view.shown[0], 5, 1), 255);
  EXPECT_EQ(At(view.shown[0], 0, 0), 0);

  // A mask of half the height is refused: nothing more is shown and the capture keeps its 10s,
  // without so much as the stretch.
  Frame other = MakeFrame(32, 2, 10), wrongMask = MakeFrame(32, 1, 255);
  PreparePatternImage(other, wrongMask, black, CalibrateDebug{0, &view});
  EXPECT_EQ(view.shown.size(), 1u);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(other.Data()[i], 10);
}

// The area per marker is divided and its root taken, both rounded down: 2599 gives 50 and 2601 =
// 51 x 51 gives 51; 100 / 7 is 14 and gives 3. No markers give 0 instead of a division by zero.
TEST(PatternCorners_Spacing, isIntegerRootOfMaskAreaPerMarker) {
  struct Case {
    int area;
    int markers;
    int expected;
  };
  const Case cases[] = {{2560 * 48, 48, 50}, {2599 * 48, 48, 50}, {2601 * 48, 48, 51},
                        {100, 7, 3},         {500, 0, 0},         {0, 5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.area);
    Frame mask = MakeFrame(640, 480, 0);
    for (int i = 0; i < c.area; ++i) mask.Data()[i] = 255;
    mask.Data()[c.area + 1] = 254;  // not screen
    EXPECT_EQ(PatternSpacing(mask, c.markers), c.expected);
  }
}

// ---------------------------------------------------------------------------
// Detection against a naive model

struct ModelCorner {
  // Coarse positions are in whole pixels, fine ones in sixteenths of a pixel, so pixel 160 is 2560
  // in fine units.
  int coarseX, coarseY, fineX, fineY;
  bool operator==(const ModelCorner&) const = default;
  // The order only has to be the same on both sides: model and detector results are sorted with it
  // before they are compared.
  bool operator<(const ModelCorner& o) const {
    return std::tie(coarseY, coarseX, fineY, fineX) <
           std::tie(o.coarseY, o.coarseX, o.fineY, o.fineX);
  }
};

// 3 x 3 erosion pixel by pixel: columns beyond the sides are background, rows
// beyond the top and bottom are left out.
std::vector<unsigned char> NaiveErode(const std::vector<unsigned char>& in, int w, int h) {
  std::vector<unsigned char> out(in.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      bool all = true;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int xx = x + dx, yy = y + dy;
          // Has to come before the next test, which reads in[]. The effect differs by side: on a
          // fully set image one erosion clears the first and last column, while the top and bottom
          // rows stay set between them.
          if (yy < 0 || yy >= h) continue;
          if (xx < 0 || xx >= w || in[yy * w + xx] == 0) all = false;
        }
      out[y * w + x] = all ? 255 : 0;
    }
  return out;
}

// Every 8-connected blob of response >= 8 inside the mask eroded `erosions`
// times, with the blob's centre and its response-weighted box centre. The
// blobs must lie farther apart than the suppression radius.
std::vector<ModelCorner> ModelCorners(const Frame& prepared, const Frame& mask, int radius,
                                      int erosions, int spacing) {
  const int w = prepared.Width(), h = prepared.Height();
  std::vector<unsigned char> m(mask.Data(), mask.Data() + w * h);
  // With n rounds the left edge of a mask away from the frame's sides moves n columns inwards, and
  // likewise the other edges.
  for (int i = 0; i < erosions; ++i) m = NaiveErode(m, w, h);
  std::vector<unsigned char> r(w * h);
  ScalarChessResponse().compute(prepared.Data(), w, r.data(), w, w, h, radius);
  // The mask is applied to the finished response, not to the image, so a pixel just inside the
  // mask still sees the image beyond the edge.
  for (int i = 0; i < w * h; ++i) r[i] = m[i] ? r[i] : 0;
  std::vector<int> label(w * h, -1);
  std::vector<ModelCorner> corners;
  std::vector<std::pair<int, int>> stack;
  for (int start = 0; start < w * h; ++start) {
    if (r[start] < 8 || label[start] >= 0) continue;
    int64_t area = 0, sx = 0, sy = 0;
    // The box starts inside out, so that the first pixel sets all four sides. Right and bottom lie
    // one past the last pixel, as the loops below expect.
    int left = w, top = h, right = 0, bottom = 0;
    stack.assign(1, {start % w, start / w});
    // Marked on pushing, so that no pixel enters the sums twice. The value only says "visited";
    // blobs are not told apart by it.
    label[start] = 1;
    while (!stack.empty()) {
      const auto [x, y] = stack.back();
      stack.pop_back();
      ++area;
      sx += x;
      sy += y;
      left = std::min(left, x), right = std::max(right, x + 1);
      top = std::min(top, y), bottom = std::max(bottom, y + 1);
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int xx = x + dx, yy = y + dy;
          if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
          const int i = yy * w + xx;
          if (r[i] >= 8 && label[i] < 0) {
            label[i] = 1;
            stack.push_back({xx, yy});
          }
        }
    }
    // The weights cover the whole box, including masked responses below 8 that belong to no blob.
    // The sum cannot be 0, since the box holds at least one response of 8 or more.
    int64_t wsum = 0, wx = 0, wy = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x)
        wsum += r[y * w + x], wx += x * r[y * w + x], wy += y * r[y * w + x];
    // Adding half the divisor rounds to the nearest integer: area 4 with sx 642 gives 644 / 4 =
    // 161 for a centre of 160.5. The fine value is scaled by 16 before the division, so the same
    // centre becomes 2568.
    corners.push_back({static_cast<int>((sx + area / 2) / area),
                       static_cast<int>((sy + area / 2) / area),
                       static_cast<int>((16 * wx + wsum / 2) / wsum),
                       static_cast<int>((16 * wy + wsum / 2) / wsum)});
  }
  // The model does not suppress close blobs, so a scene that would need it is reported here as a
  // bad input. Spacing 20 gives 12, and squared distances below 144 fail. EXPECT is used because
  // ASSERT cannot return from a function with a result.
  const int rho = spacing / 2 + 2;
  for (size_t a = 0; a < corners.size(); ++a)
    for (size_t b = a + 1; b < corners.size(); ++b) {
      const int dx = corners[a].coarseX - corners[b].coarseX,
                dy = corners[a].coarseY - corners[b].coarseY;
      EXPECT_GE(dx * dx + dy * dy, rho * rho)
          << "model input has blobs within the suppression radius";
    }
  std::sort(corners.begin(), corners.end());
  return corners;
}

// Axis-aligned chequer of cell size `cell`, shifted by (ox, oy).
Frame Chequer(int w, int h, int cell, int ox, int oy, unsigned char dark, unsigned char light) {
  Frame f = MakeFrame(w, h);
  // Junctions lie where x + ox and y + oy are both multiples of the cell size: with cell 16 and no
  // shift, at 16, 32 and so on. The top left cell is light when the shifts are smaller than a
  // cell.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      At(f, x, y) = (((x + ox) / cell + (y + oy) / cell) % 2) ? dark : light;
  return f;
}

Frame RectMask(int w, int h, int left, int top, int right, int bottom) {
  Frame f = MakeFrame(w, h);
  // Right and bottom are exclusive, and the rectangle has to lie inside the frame, as At does not
  // check.
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) At(f, x, y) = 255;
  return f;
}

struct Detected {
  bool ok;
  // Counts the three records placed in front as well, so the detected corners are those from index
  // 3 up to fill.
  int fill;
  std::vector<TPatternCorner> corners;
};

// Runs the detector on a list that already holds three records, as it does in the chain, where the
// lower half is appended to the upper. It checks that those records survive, whether detection
// succeeds or not.
Detected Detect(CPatternCornerDetector& detector, int expected, const Frame* mask,
                const Frame& image, int spacing, const ScreenRotation& rotation = {}) {
  Detected d{false, 0, std::vector<TPatternCorner>(std::max(expected, 0) + 3)};
  d.fill = 3;  // records before ours stay untouched
  // Values from 1000 cannot be mistaken for detected columns, which stay below 640.
  for (int i = 0; i < 3; ++i) d.corners[i].coarseX = 1000 + i;
  d.ok = detector.DetectPatternCorners(expected, mask, image, rotation, spacing, d.corners, d.fill);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(d.corners[i].coarseX, 1000 + i);
  return d;
}

std::vector<ModelCorner> AsModel(const Detected& d) {
  std::vector<ModelCorner> out;
  // Skips the three records in front and leaves out the rotated positions, which the model does
  // not compute.
  for (int i = 3; i < d.fill; ++i)
    out.push_back(
        {d.corners[i].coarseX, d.corners[i].coarseY, d.corners[i].fineX, d.corners[i].fineY});
  std::sort(out.begin(), out.end());
  return out;
}

TEST(PatternCorners_Detect, matchesNaiveModelOnRandomChequers) {
  // The last call of each trial asks for too many corners, which writes a picture; the folder
  // catches it.
  DebugFolder folder;
  std::mt19937 rng(5);
  auto detector = std::make_unique<CPatternCornerDetector>();
  for (int trial = 0; trial < 24; ++trial) {
    SCOPED_TRACE(trial);
    // At most about 200 junctions inside the mask: the labeller holds 256 objects.
    const int cell = 12 + static_cast<int>(rng() % 13);
    // Spacing up to one cell keeps the suppression radius (spacing / 2 + 2)
    // well inside the distance between junctions, even for blobs the mask cuts.
    const int spacing = 10 + static_cast<int>(rng() % (cell - 9));
    // One draw per statement: argument order differs between compilers.
    const int ox = static_cast<int>(rng() % cell);
    const int oy = static_cast<int>(rng() % cell);
    const auto dark = static_cast<unsigned char>(rng() % 60);
    const auto light = static_cast<unsigned char>(150 + rng() % 106);
    const Frame image = Chequer(kCameraWidth, kCameraHeight, cell, ox, oy, dark, light);
    const int left = static_cast<int>(rng() % 300);
    const int top = static_cast<int>(rng() % 200);
    // The side is 100 to 12 x cell - 1 pixels. The modulus stays positive down to cell 12 (144 -
    // 100 = 44), and at cell 24 the right edge reaches 586 at most, inside the 640 columns.
    const int right = left + 100 + static_cast<int>(rng() % (12 * cell - 100));
    const int bottom = top + 80 + static_cast<int>(rng() % (10 * cell - 80));
    const Frame mask = RectMask(kCameraWidth, kCameraHeight, left, top, right, bottom);
    // The same number serves as ring radius and erosion count, so the eroded edge stays a ring's
    // width away from the mask border.
    const int radius = spacing < 16 ? 3 : 5;
    const std::vector<ModelCorner> expected = ModelCorners(image, mask, radius, radius, spacing);
    // Without enough corners the comparison below would say little, so a poor scene fails the test
    // instead of passing it.
    ASSERT_GT(expected.size(), 4u);
    const double angle = 0.1 * trial;
    ScreenRotation rotation{
        std::cos(angle), -std::sin(angle), std::sin(angle), std::cos(angle), 300, 200};

    const Detected d =
        Detect(*detector, static_cast<int>(expected.size()), &mask, image, spacing, rotation);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(AsModel(d), expected);
    for (int i = 3; i < d.fill; ++i) {
      // The rotated position has to come from the rounded coarse centre, not from the fine one, or
      // the last digit could differ.
      const POINT turned = rotation.Apply(POINT{d.corners[i].coarseX, d.corners[i].coarseY});
      EXPECT_EQ(d.corners[i].rotatedX, turned.x);
      EXPECT_EQ(d.corners[i].rotatedY, turned.y);
    }
    // One corner more than the scene has must fail and leave fill at 3, so the list holds no
    // half-finished result. Together with the success above it pins the number of blobs exactly.
    const Detected tooMany =
        Detect(*detector, static_cast<int>(expected.size()) + 1, &mask, image, spacing);
    EXPECT_FALSE(tooMany.ok);
    EXPECT_EQ(tooMany.fill, 3);
  }
}

TEST(PatternCorners_Detect, spacingBelow16UsesRing3AndThreeErosions) {
  struct Case {
    int spacing;
    int radius;
    int erosions;
  };
  const Case cases[] = {{15, 3, 3}, {16, 5, 5}};
  // Junction columns at x = 14k; the mask's left edge lies 4 pixels left of one.
  const Frame image = Chequer(kCameraWidth, kCameraHeight, 14, 0, 0, 20, 230);
  // The junction column at 140 decides: three erosions move the left edge from 136 to 139 and keep
  // it inside, five move it to 141 and cut it off.
  const Frame mask = RectMask(kCameraWidth, kCameraHeight, 136, 100, 300, 240);
  DebugFolder folder;
  auto detector = std::make_unique<CPatternCornerDetector>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spacing);
    // Swaps 3 and 5, so each row is compared with the settings of the other one.
    const int other = 8 - c.radius;
    const auto expected = ModelCorners(image, mask, c.radius, c.erosions, c.spacing);
    // The scene tells the ring radius and the erosion count apart.
    ASSERT_NE(expected, ModelCorners(image, mask, other, other, c.spacing));
    ASSERT_NE(expected, ModelCorners(image, mask, c.radius, other, c.spacing));
    const Detected d =
        Detect(*detector, static_cast<int>(expected.size()), &mask, image, c.spacing);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(AsModel(d), expected);
  }
}

// Two junctions of a 16-pixel chequer, (32, 32) apart, each seen through its
// own square of the mask.
struct PairScene {
  // Black and white at full contrast, with both points below on junctions, as 160 and 192 are
  // multiples of 16.
  Frame image = Chequer(kCameraWidth, kCameraHeight, 16, 0, 0, 0, 255);
  Frame mask = MakeFrame(kCameraWidth, kCameraHeight);
  POINT first{160, 160}, second{192, 192};
  // Sets a square of 2 x half + 1 pixels a side centred on the junction. Five erosions take 5 off
  // half, so half 10 leaves 11 x 11 pixels and half 6 leaves 3 x 3.
  void Window(POINT at, int half) {
    for (int y = at.y - half; y <= at.y + half; ++y)
      for (int x = at.x - half; x <= at.x + half; ++x) At(mask, x, y) = 255;
  }
};

TEST(PatternCorners_Detect, suppressesBlobsWithinHalfSpacingKeepingLaterOnTies) {
  struct Case {
    const char* name;
    int spacing;
    int secondHalf;  // half side of the second window
    int kept;
    bool secondSurvives;
  };
  // The junctions are about 45.3 pixels apart (squared 2048). Spacing 100 gives a radius of 52,
  // which reaches the other blob; spacing 80 gives 42, which does not.
  const Case cases[] = {
      {"equal blobs: the later survives", 100, 10, 1, true},
      {"smaller later blob is dropped", 100, 6, 1, false},
      {"farther than the radius: both kept", 80, 10, 2, true},
  };
  DebugFolder folder;
  auto detector = std::make_unique<CPatternCornerDetector>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PairScene scene;
    scene.Window(scene.first, 10);
    scene.Window(scene.second, c.secondHalf);
    // Asking for one more has to fail, which shows that no more than the kept number is left; the
    // second call shows that it is no fewer.
    EXPECT_FALSE(Detect(*detector, c.kept + 1, &scene.mask, scene.image, c.spacing).ok);
    const Detected d = Detect(*detector, c.kept, &scene.mask, scene.image, c.spacing);
    ASSERT_TRUE(d.ok);
    // With both blobs kept there is no single survivor to locate.
    if (c.kept != 1) continue;
    const POINT want = c.secondSurvives ? scene.second : scene.first;
    EXPECT_NEAR(d.corners[3].coarseX, want.x, 2);
    EXPECT_NEAR(d.corners[3].coarseY, want.y, 2);
  }
}

TEST(PatternCorners_Detect, usesLargestBlobsAndShowsTheRestMagenta) {
  DebugFolder folder;
  PairScene scene;
  // Windows of half side 6, 11, 7 and 9: after five erosions 1, 6, 2 and 4.
  const POINT at[4] = {{96, 96}, {240, 96}, {96, 240}, {240, 240}};
  const int half[4] = {6, 11, 7, 9};
  for (int i = 0; i < 4; ++i) scene.Window(at[i], half[i]);
  auto detector = std::make_unique<CPatternCornerDetector>();
  // The coloured picture is examined below, so the debug level is raised to 1 here.
  detector->SetDebug(CalibrateDebug{1, nullptr});
  // Has to be taken before Detect, which writes its first picture under this number and the next
  // under number + 1.
  const int number = NextDebugImageNumber();
  // Four blobs for two wanted corners: the windows of half side 11 and 9 win, those of 6 and 7 are
  // left over. Spacing 20 means five erosions and a radius of 12, far below the 144 pixels between
  // the windows.
  const Detected d = Detect(*detector, 2, &scene.mask, scene.image, 20);
  ASSERT_TRUE(d.ok);
  std::vector<POINT> found;
  for (int i = 3; i < 5; ++i) found.push_back({d.corners[i].coarseX, d.corners[i].coarseY});
  // The order of the two corners in the list is not part of the rule, so they are sorted by row.
  std::sort(found.begin(), found.end(), [](POINT a, POINT b) { return a.y < b.y; });
  EXPECT_NEAR(found[0].x, 240, 1);
  EXPECT_NEAR(found[0].y, 96, 1);
  EXPECT_NEAR(found[1].x, 240, 1);
  EXPECT_NEAR(found[1].y, 240, 1);

  const auto file = ReadFileBytes(folder.File(number, L"FastDetectCross_Result.bmp"));
  ASSERT_GT(file.size(), 54u);
  // In a BMP file the height stands at byte 22 and rows are padded to a multiple of four bytes;
  // 640 x 3 = 1920 needs no padding.
  const int height = static_cast<int>(Le32(file, 22)), stride = (kCameraWidth * 3 + 3) / 4 * 4;
  // Magenta pixels within 3 pixels of a junction.
  auto magentaNear = [&](POINT c) {
    int n = 0;
    for (int y = c.y - 3; y <= c.y + 3; ++y)
      for (int x = c.x - 3; x <= c.x + 3; ++x) {
        // Rows are stored from the bottom up behind the 54 header bytes, so row y of the picture
        // is row height - 1 - y of the file.
        const size_t p = 54 + static_cast<size_t>(height - 1 - y) * stride + 3 * x;
        n += file[p] == 255 && file[p + 1] == 0 && file[p + 2] == 255;  // blue, green, red
      }
    return n;
  };
  EXPECT_GT(magentaNear(at[0]), 0);
  EXPECT_GT(magentaNear(at[2]), 0);
  EXPECT_EQ(magentaNear(at[1]), 0);
  EXPECT_EQ(magentaNear(at[3]), 0);
  EXPECT_TRUE(
      std::filesystem::exists(folder.File(number + 1, L"corner_point_rotate_adjust_0.bmp")));
}

// One window for two wanted corners. The picture is written although no debug level was set on
// this detector.
TEST(PatternCorners_Detect, writesMissingCornerImageWhenTooFewBlobs) {
  DebugFolder folder;
  PairScene scene;
  scene.Window(scene.first, 10);
  auto detector = std::make_unique<CPatternCornerDetector>();
  const int number = NextDebugImageNumber();
  EXPECT_FALSE(Detect(*detector, 2, &scene.mask, scene.image, 20).ok);
  const auto file = ReadFileBytes(folder.File(number, L"Missing_Corner.bmp"));
  ASSERT_GT(file.size(), 54u);
  // Byte 18 of a BMP file holds the width, which shows that the picture covers the full camera
  // frame.
  EXPECT_EQ(static_cast<int>(Le32(file, 18)), kCameraWidth);
}

TEST(PatternCorners_Detect, refusesImagesTheLabellerCannotTake) {
  struct Case {
    const char* name;
    int width, height, maskWidth, maskHeight, room;
  };
  // Each row breaks one limit. 672 is still a multiple of 32, so it fails for its width alone,
  // whereas 30 is small enough but does not fill 32-bit words. The last row has room for one
  // corner where two are wanted.
  const Case cases[] = {
      {"too wide", 672, 480, 672, 480, 8},
      {"too tall", 640, 512, 640, 512, 8},
      {"not whole words", 30, 30, 30, 30, 8},
      {"mask of another size", 640, 480, 320, 480, 8},
      {"no room for the corners", 640, 480, 640, 480, 1},
  };
  auto detector = std::make_unique<CPatternCornerDetector>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Frame image = Chequer(c.width, c.height, 16, 0, 0, 0, 255);
    const Frame mask = MakeFrame(c.maskWidth, c.maskHeight, 255);
    std::vector<TPatternCorner> corners(static_cast<size_t>(c.room));
    int fill = 0;
    EXPECT_FALSE(
        detector->DetectPatternCorners(2, &mask, image, ScreenRotation{}, 20, corners, fill));
    EXPECT_EQ(fill, 0);
  }
}

// ---------------------------------------------------------------------------
// Layer match on synthetic corners

struct SyntheticCorners {
  // Two lists in step: marker[i] is the true marker of corners[i], which is what the layer match
  // has to find again.
  std::vector<TPatternCorner> corners;
  std::vector<int32_t> marker;  // true marker of each corner
};

// The markers through `map` (identity when null), rounded, in shuffled order.
SyntheticCorners CornersOf(const CArithSeriesRowPattern& pattern, const Homography* map,
                           uint32_t seed) {
  SyntheticCorners s;
  const auto& markers = pattern.Markers();
  // A shuffled order keeps the match from succeeding merely because corners arrive in marker
  // order. The fixed seed makes the order repeatable with one standard library.
  std::vector<int32_t> order(markers.size());
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(seed));
  for (const int32_t k : order) {
    Point2 p{static_cast<double>(markers[k].x), static_cast<double>(markers[k].y)};
    if (map != nullptr) p = map->Map(p);
    const int32_t x = static_cast<int32_t>(std::lround(p.x)),
                  y = static_cast<int32_t>(std::lround(p.y));
    // The rotated position repeats the coarse one, so the corners reach the match without being
    // turned upright. Fine positions are the rounded pixels times 16.
    s.corners.push_back({x, y, x, y, 16 * x, 16 * y});
    s.marker.push_back(k);
  }
  return s;
}

TEST(PatternCorners_LayerMatch, assignsEveryCornerItsMarker) {
  struct Case {
    const char* name;
    int kind, width, height;
    double keystone, rotationDeg;
    bool viaCamera;
  };
  // The patterns cover several column counts, with and without a camera view. Rows with a rotation
  // leave the markers tilted by up to 5 degrees, which the match has to tolerate.
  const Case cases[] = {
      {"9 columns, screen", 0, 1024, 768, 0, 0, false},
      {"11 columns, keystone", 2, 1024, 768, 0.15, 0, true},
      {"17 columns, rotated", 8, 1024, 768, 0, 5, true},
      {"16 columns, keystone and rotation", 7, 1280, 1024, 0.1, -4, true},
      {"10 columns, tall: one-column inner layer", 1, 400, 2400, 0, 0, false},
      {"12 columns, tall, rotated", 3, 600, 2000, 0, 3, true},
  };
  auto detector = std::make_unique<CPatternCornerDetector>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CArithSeriesRowPattern pattern;
    ASSERT_TRUE(pattern.Build(c.kind, c.width, c.height, 1.0));
    ScreenView view;
    view.screenWidth = c.width;
    view.screenHeight = c.height;
    view.keystone = c.keystone;
    view.rotationDeg = c.rotationDeg;
    const auto map = Homography::FromView(view);
    ASSERT_TRUE(map.has_value());
    const SyntheticCorners s = CornersOf(pattern, c.viaCamera ? &*map : nullptr, 3);
    std::vector<int32_t> markerOf;
    ASSERT_TRUE(detector->AssignPatternLayers(s.corners, static_cast<int>(s.corners.size()),
                                              pattern.Layers(), markerOf));
    // Compared corner by corner, so two swapped neighbours fail even though the right set of
    // markers was used.
    EXPECT_EQ(markerOf, s.marker);
  }
}

// A layer one column wide has no ring to walk around, so its order is a line from top to bottom.
// The test follows the marker list and expects the matched corners to move strictly downwards.
TEST(PatternCorners_LayerMatch, assignsOneColumnInnerLayerTopToBottom) {
  CArithSeriesRowPattern pattern;
  ASSERT_TRUE(pattern.Build(1, 400, 2400, 1.0));  // 10 columns, far more rows
  const CalibrateLayer& inner = pattern.Layers().back();
  ASSERT_EQ(inner.width, 1);
  ASSERT_GT(inner.height, 2);
  const SyntheticCorners s = CornersOf(pattern, nullptr, 9);
  std::vector<int32_t> markerOf;
  auto detector = std::make_unique<CPatternCornerDetector>();
  ASSERT_TRUE(detector->AssignPatternLayers(s.corners, static_cast<int>(s.corners.size()),
                                            pattern.Layers(), markerOf));
  int previousY = -1;
  for (const int32_t marker : inner.indices) {
    // Looks up the corner that was given this marker; a marker that was not assigned yields the
    // size of the list, which the next line catches.
    const auto at = std::find(markerOf.begin(), markerOf.end(), marker) - markerOf.begin();
    ASSERT_LT(at, static_cast<ptrdiff_t>(markerOf.size()));
    EXPECT_GT(s.corners[at].rotatedY, previousY);
    EXPECT_EQ(s.marker[at], marker);
    previousY = s.corners[at].rotatedY;
  }
}

TEST(PatternCorners_LayerMatch, failsWhenALayerIsOffByOne) {
  struct Case {
    const char* name;
    int removeMarker;  // -1: none
    int layer;         // whose index list changes, -1: none
    int change;        // +1 append an index, -1 drop the last
  };
  // 11 columns, 4 rows: layers (10, 3) with 22 markers and (8, 1) with 8.
  const Case cases[] = {
      {"outer corner missing", 4, -1, 0},
      {"outer ring one longer", -1, 0, +1},
      {"outer ring one shorter", -1, 0, -1},
      {"inner line one shorter", -1, 1, -1},
  };
  CArithSeriesRowPattern pattern;
  ASSERT_TRUE(pattern.Build(2, 1024, 768, 1.0));
  ASSERT_EQ(pattern.Layers().size(), 2u);
  auto detector = std::make_unique<CPatternCornerDetector>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyntheticCorners s = CornersOf(pattern, nullptr, 4);
    if (c.removeMarker >= 0) {
      const auto at =
          std::find(s.marker.begin(), s.marker.end(), c.removeMarker) - s.marker.begin();
      // Only the corner goes; s.marker is out of step from here on and is not read again in this
      // test.
      s.corners.erase(s.corners.begin() + at);
    }
    // A copy, so the pattern itself stays unchanged for the check at the end of the loop and for
    // the next case.
    std::vector<CalibrateLayer> layers = pattern.Layers();
    if (c.layer >= 0) {
      // Repeats an existing index, so the list grows by one while its values remain valid marker
      // numbers.
      if (c.change > 0) layers[c.layer].indices.push_back(layers[c.layer].indices.front());
      if (c.change < 0) layers[c.layer].indices.pop_back();
    }
    std::vector<int32_t> markerOf;
    EXPECT_FALSE(detector->AssignPatternLayers(s.corners, static_cast<int>(s.corners.size()),
                                               layers, markerOf));
    // The unchanged pattern matches the same corners when none is missing.
    if (c.removeMarker < 0) {
      // The corners are shown to be good, so the failure above comes from the changed layer alone.
      EXPECT_TRUE(detector->AssignPatternLayers(s.corners, static_cast<int>(s.corners.size()),
                                                pattern.Layers(), markerOf));
    }
  }
}

// A 5 x 4 marker grid, 40 pixels apart, with its two rings.
struct SmallGrid {
  std::vector<TPatternCorner> corners;
  // Indices are row x 5 + column, listed clockwise from the top left. The outer ring has 2 x (5 +
  // 4) - 4 = 14 markers and the inner one 6, together the 20 of the grid.
  std::vector<CalibrateLayer> layers = {
      {5, 4, {0, 1, 2, 3, 4, 9, 14, 19, 18, 17, 16, 15, 10, 5}},
      {3, 2, {6, 7, 8, 13, 12, 11}},
  };
  explicit SmallGrid(int pushDownMiddleTop) {
    for (int i = 0; i < 20; ++i) {
      // Only marker 2, the middle of the top row at (180, 100), is moved, towards the inside of
      // the grid.
      const int x = 100 + 40 * (i % 5), y = 100 + 40 * (i / 5) + (i == 2 ? pushDownMiddleTop : 0);
      corners.push_back({x, y, x, y, 16 * x, 16 * y});
    }
  }
};

TEST(PatternCorners_LayerMatch, boundaryIsAGapPastHalfATurnOrWiderThan145Degrees) {
  struct Case {
    const char* name;
    int pushDown;  // of the middle of the top row
    bool matched;
  };
  // The gap is the angle between the two neighbours 40 pixels to either side. Pushed down by 8 it
  // is 180 - 2 x atan(8 / 40), about 157 degrees, and by 16 about 136, with the limit of 145
  // between them.
  const Case cases[] = {
      {"straight edges; inner corners have neighbours all round", 0, true},
      {"top edge bent in to a 157-degree gap: still boundary", 8, true},
      {"bent in to a 136-degree gap: inside, so the outer ring is one short", 16, false},
  };
  auto detector = std::make_unique<CPatternCornerDetector>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SmallGrid grid(c.pushDown);
    std::vector<int32_t> markerOf;
    ASSERT_EQ(detector->AssignPatternLayers(grid.corners, 20, grid.layers, markerOf), c.matched);
    if (!c.matched) continue;
    std::vector<int32_t> identity(20);
    // The corners were added in marker order, so corner i has to get marker i.
    std::iota(identity.begin(), identity.end(), 0);
    EXPECT_EQ(markerOf, identity);
  }
}

TEST(PatternCorners_LayerMatch, refusesMalformedInputWithoutReadingPastIt) {
  auto detector = std::make_unique<CPatternCornerDetector>();
  const SmallGrid grid(0);
  std::vector<int32_t> markerOf;
  // A count of 21 exceeds the 20 corners in the list and -1 is negative; both are refused before a
  // corner is looked up beyond the list.
  EXPECT_FALSE(detector->AssignPatternLayers(grid.corners, 21, grid.layers, markerOf));
  EXPECT_FALSE(detector->AssignPatternLayers(grid.corners, -1, grid.layers, markerOf));
  std::vector<CalibrateLayer> layers = grid.layers;
  // The two real rings use up the 20 corners, so this layer meets an empty rest.
  layers.push_back({2, 2, {}});  // a ring with no markers once every corner is taken
  EXPECT_FALSE(detector->AssignPatternLayers(grid.corners, 20, layers, markerOf));
  // A layer without width is refused as well, although its empty index list fits its size of zero.
  layers.back() = {0, 3, {}};
  EXPECT_FALSE(detector->AssignPatternLayers(grid.corners, 20, layers, markerOf));
}

TEST(PatternCorners_LayerMatch, writesPictureWhetherOrNotTheMatchSucceeds) {
  struct Case {
    const char* name;
    bool dropCorner;
    int level;
    bool matched;
  };
  const Case cases[] = {{"success, level 0", false, 0, true},
                        {"failure, level 0", true, 0, false},
                        {"failure, level 1", true, 1, false}};
  CArithSeriesRowPattern pattern;
  ASSERT_TRUE(pattern.Build(0, 1024, 768, 1.0));
  const auto map = Homography::FromView(ScreenView{});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder per case, so a picture left by an earlier case cannot stand in for a missing
    // one.
    DebugFolder folder;
    SyntheticCorners s = CornersOf(pattern, &*map, 2);
    // One corner too few is enough to make the match fail.
    if (c.dropCorner) s.corners.pop_back();
    auto detector = std::make_unique<CPatternCornerDetector>();
    detector->SetDebug(CalibrateDebug{c.level, nullptr});
    const int number = NextDebugImageNumber();
    std::vector<int32_t> markerOf;
    EXPECT_EQ(detector->MatchPatternLayers(s.corners, static_cast<int>(s.corners.size()),
                                           pattern.Layers(), kCameraWidth, kCameraHeight, markerOf),
              c.matched);
    const auto file = ReadFileBytes(folder.File(number, L"LayerMatch.bmp"));
    // 54 header bytes and 640 x 480 pixels of three bytes make 921654. The full size is expected
    // after a failed match too.
    ASSERT_EQ(file.size(), 54u + static_cast<size_t>(kCameraWidth) * 3 * kCameraHeight);
    // Starts behind the header, whose bytes are not zero. At level 0 the picture is written but
    // stays black.
    const bool anyPainted =
        std::any_of(file.begin() + 54, file.end(), [](uint8_t b) { return b != 0; });
    EXPECT_EQ(anyPainted, c.level == 1);  // points only at level 1
  }
}

// ---------------------------------------------------------------------------
// The chain on virtual-camera frames

using Picture = lumeno::test::PatternPicture;
using lumeno::test::CameraMaskOf;
using lumeno::test::CapturePattern;

// The camera view of one screen: the screen mask, the upper and lower half
// masks as the border squares outline them (the polygon through a group's
// centres is the image of the screen rectangle between them), the pattern
// built with their area ratio, and the turn that makes the screen's down +y.
struct ScreenScene {
  // Filled by MakeScreenScene and only read by RunChain, so detection, matching and the error
  // measure work from the same map.
  Homography map;
  Frame screenMask, upperMask, lowerMask;
  CArithSeriesRowPattern pattern;
  ScreenRotation rotation;
};

// Maps the centres of the group's eight squares into the camera image and averages them there.
// Averaging on the screen first would give another point under perspective. The result is cut to
// whole pixels.
POINT GroupCentre(const Homography& map, const BorderSquares& squares,
                  const std::array<int, 8>& group) {
  double x = 0, y = 0;
  for (const int i : group) {
    const POINT c = BorderSquareCentre(squares[i]);
    const Point2 p = map.Map({static_cast<double>(c.x), static_cast<double>(c.y)});
    x += p.x / 8, y += p.y / 8;
  }
  return POINT{static_cast<int32_t>(x), static_cast<int32_t>(y)};
}

// Counts pixels of exactly 255; other values do not add to the area.
int CountOn(const Frame& f) {
  return static_cast<int>(std::count(f.Data(), f.Data() + f.Width() * f.Height(), 255));
}

bool MakeScreenScene(const Homography& map, int kind, ScreenScene& scene) {
  BorderSquares squares{};
  // The squares lie on the screen, so the masks below are made by mapping screen rectangles
  // through the same homography as the frames.
  if (!MakeBorderSquares(kScreenWidth, kScreenHeight, 30, squares)) return false;
  const POINT topLeft = BorderSquareCentre(squares[0]),
              rightMiddle = BorderSquareCentre(squares[5]);
  const POINT bottomRight = BorderSquareCentre(squares[7]);
  scene.map = map;
  scene.screenMask = CameraMaskOf(map, RECT{0, 0, kScreenWidth, kScreenHeight});
  // RECT excludes its right and bottom edge, hence the + 1 to take in the centre line. The row
  // through the right middle square belongs to both halves.
  scene.upperMask =
      CameraMaskOf(map, RECT{topLeft.x, topLeft.y, rightMiddle.x + 1, rightMiddle.y + 1});
  scene.lowerMask =
      CameraMaskOf(map, RECT{topLeft.x, rightMiddle.y, bottomRight.x + 1, bottomRight.y + 1});
  // Needs both masks finished. The areas are counted in camera pixels, so perspective enters:
  // where the lower half appears smaller, the ratio is below 1. The cast keeps the division from
  // being done in integers.
  const double ratio = static_cast<double>(CountOn(scene.lowerMask)) / CountOn(scene.upperMask);
  scene.rotation = ScreenRotation::FromCentres(GroupCentre(map, squares, kUpperBorderGroup),
                                               GroupCentre(map, squares, kLowerBorderGroup));
  return scene.pattern.Build(kind, kScreenWidth, kScreenHeight, ratio);
}

struct ChainResult {
  bool detected = false, matched = false;
  // Set to the half being worked on and reset to -1 once both are through, so an early return
  // leaves the half that failed.
  int failedHalf = -1;  // 0 upper, 1 lower
  int unmatched = 0;
  double meanError = 0, maxError = 0;
};

// Runs the whole sequence on one view: capture each half, prepare it, detect its corners into one
// shared list, then match that list against the layers and measure every matched corner against
// the homography. Detection failing in a half ends the run; corners without a marker are counted
// and the rest are still measured.
ChainResult RunChain(const ScreenScene& scene) {
  const CArithSeriesRowPattern& pattern = scene.pattern;
  const Homography& map = scene.map;
  CVirtualCameraFrames camera(map, kScreenWidth, kScreenHeight);
  // The black picture is captured once and serves both halves; its half brightness is subtracted
  // in the preparation.
  const Frame background = CapturePattern(camera, pattern, Picture::kBlack, 1);
  const Frame& screenMask = scene.screenMask;
  const ScreenRotation& rotation = scene.rotation;
  auto detector = std::make_unique<CPatternCornerDetector>();
  // Setting this environment variable raises the debug level for a look at the detector's
  // pictures; it does not change the checks.
  if (std::getenv("LUMENO_PC_DEBUG")) detector->SetDebug(CalibrateDebug{1, nullptr});
  std::vector<TPatternCorner> corners(pattern.MarkerCount());
  // Not reset between the halves: the lower half's corners are stored behind the upper half's, and
  // the total goes to the match.
  int fill = 0;
  ChainResult result;
  // Holds the masks by reference, so scene has to outlive the loop; the numbers come from the
  // pattern built for that scene.
  const struct {
    Picture picture;
    const Frame& mask;
    int markers;
    int cells;
  } halves[] = {
      {Picture::kUpper, scene.upperMask, pattern.UpperMarkerCount(), pattern.UpperCellCount()},
      {Picture::kLower, scene.lowerMask, pattern.LowerMarkerCount(), pattern.LowerCellCount()}};
  uint32_t frameNumber = 2;
  for (const auto& half : halves) {
    // The address difference within the array gives the index, 0 for the upper and 1 for the lower
    // half.
    result.failedHalf = static_cast<int>(&half - halves);
    Frame capture = CapturePattern(camera, pattern, half.picture, frameNumber++);
    // Works in place, so it has to run before detection, and the raw capture is gone afterwards.
    PreparePatternImage(capture, screenMask, background, CalibrateDebug{});
    // The spacing comes from the half's own mask and its cells, while the preparation and
    // detection use the mask of the whole screen. Dividing by markers instead would give a spacing
    // too wide for a half with few marker rows.
    const int spacing = PatternSpacing(half.mask, half.cells);
    if (!detector->DetectPatternCorners(half.markers, &screenMask, capture, rotation, spacing,
                                        corners, fill))
      return result;
  }
  result.failedHalf = -1;
  result.detected = true;
  std::vector<int32_t> markerOf;
  result.matched = detector->MatchPatternLayers(corners, fill, pattern.Layers(), kCameraWidth,
                                                kCameraHeight, markerOf);
  std::vector<int> uses(pattern.MarkerCount(), 0);
  int measured = 0;
  for (int i = 0; i < fill; ++i) {
    // A negative entry marks a corner without a marker; it has to be skipped before it is used as
    // an index.
    if (markerOf[i] < 0) {
      ++result.unmatched;
      continue;
    }
    ++uses[markerOf[i]];
    const POINT& m = pattern.Markers()[markerOf[i]];
    const Point2 truth = map.Map({static_cast<double>(m.x), static_cast<double>(m.y)});
    // Fine positions are in sixteenths: 2568 is 160.5 pixels. The distance is taken to the
    // unrounded image of the marker, so it includes the rounding of the fine position itself.
    const double error =
        std::hypot(corners[i].fineX / 16.0 - truth.x, corners[i].fineY / 16.0 - truth.y);
    result.meanError += error;
    result.maxError = std::max(result.maxError, error);
    ++measured;
  }
  // Finds both a marker used twice and one not used at all, which the count of unmatched corners
  // alone would not show.
  for (const int u : uses) EXPECT_EQ(u, 1) << "every marker once";
  // Until here meanError holds the sum; without a measured corner it stays 0 instead of dividing
  // by zero.
  if (measured > 0) result.meanError /= measured;
  return result;
}

TEST(PatternCorners_Chain, matchesEveryMarkerWithinHalfAPixel) {
  struct Case {
    const char* pose;
    double keystone, rotationDeg;
    int kind;
  };
  // 11 columns on an even split put one marker row into the lower half: the
  // case where spacing per marker instead of per cell suppresses neighbours.
  const Case cases[] = {
      {"frontal", 0, 0, 0},         {"frontal", 0, 0, 2},         {"frontal", 0, 0, 8},
      {"keystone 15%", 0.15, 0, 0}, {"keystone 15%", 0.15, 0, 2}, {"keystone 15%", 0.15, 0, 8},
      {"rotated 5 deg", 0, 5, 0},   {"rotated 5 deg", 0, 5, 2},   {"rotated 5 deg", 0, 5, 8},
  };
  DebugFolder folder;  // LayerMatch.bmp of every run
  for (const Case& c : cases) {
    ScreenView view;
    view.keystone = c.keystone;
    view.rotationDeg = c.rotationDeg;
    const auto map = Homography::FromView(view);
    ASSERT_TRUE(map.has_value());
    ScreenScene scene;
    ASSERT_TRUE(MakeScreenScene(*map, c.kind, scene));
    const CArithSeriesRowPattern& pattern = scene.pattern;
    const std::string name = std::string(c.pose) + ", " + std::to_string(pattern.Columns()) +
                             " columns, " + std::to_string(pattern.Rows()) + " rows";
    SCOPED_TRACE(name);
    const ChainResult r = RunChain(scene);
    // Fatal, as the error figures of a run that stopped early are still 0 and would pass the
    // limits below.
    ASSERT_TRUE(r.detected) << "failed half " << r.failedHalf;
    EXPECT_TRUE(r.matched);
    EXPECT_EQ(r.unmatched, 0);
    EXPECT_LE(r.maxError, 0.5);
    // Printed also on success, so a loss of accuracy can be seen before it reaches the limit of
    // 0.5 pixel.
    std::printf("  %-32s %3d markers: fine error mean %.3f px, max %.3f px\n", name.c_str(),
                pattern.MarkerCount(), r.meanError, r.maxError);
  }
}

// ---------------------------------------------------------------------------
// Composite picture

TEST(PatternCorners_CompositeResult, marksCornersAndSquaresAndRefusesOtherSizes) {
  DebugFolder folder;
  // At the background the brighter half gives 40, averaged with the border's 0 to 20. At (10, 10)
  // it is 200 with 100, which makes 150.
  Frame upper = MakeFrame(kCameraWidth, kCameraHeight, 40),
        lower = MakeFrame(kCameraWidth, kCameraHeight, 0);
  Frame border = MakeFrame(kCameraWidth, kCameraHeight, 0);
  At(lower, 10, 10) = 200;  // the brighter half wins, then averages with the border image
  At(border, 10, 10) = 100;
  std::vector<TPatternCorner> corners(3);
  // Only the coarse position is filled in, as the marks are expected there; the other fields
  // remain 0.
  corners[0] = {50, 60, 0, 0, 0, 0};
  corners[1] = {70, 80, 0, 0, 0, 0};
  corners[2] = {90, 100, 0, 0, 0, 0};  // beyond count: not marked
  const std::vector<POINT> squares = {{300, 20}, {320, 400}};
  const int number = NextDebugImageNumber();
  ASSERT_TRUE(SaveCornerMatchResult(upper, lower, border, POINT{320, 100}, POINT{320, 300}, corners,
                                    2, squares));
  const auto file = ReadFileBytes(folder.File(number, L"corner_match_result.bmp"));
  ASSERT_EQ(file.size(), 54u + static_cast<size_t>(kCameraWidth) * 3 * kCameraHeight);
  const int stride = kCameraWidth * 3;
  auto pixel = [&](int x, int y) {
    // Rows run from the bottom up in the file and colours as blue, green, red, so the lambda turns
    // both round. A row of 1920 bytes has no padding.
    const size_t p = 54 + static_cast<size_t>(kCameraHeight - 1 - y) * stride + 3 * x;
    return std::array<int, 3>{file[p + 2], file[p + 1], file[p]};  // red, green, blue
  };
  using RGBv = std::array<int, 3>;
  EXPECT_EQ(pixel(50, 60), (RGBv{255, 0, 0}));
  EXPECT_EQ(pixel(70, 80), (RGBv{255, 0, 0}));
  EXPECT_NE(pixel(90, 100), (RGBv{255, 0, 0}));
  EXPECT_EQ(pixel(300, 20), (RGBv{0, 255, 255}));
  EXPECT_EQ(pixel(320, 400), (RGBv{0, 255, 255}));
  // Values 20 (background), 150 (the bright pixel) and 255 (the arrow) stretch to 0..255.
  const int bright = (150 - 20) * 255 / (255 - 20);
  EXPECT_EQ(pixel(10, 10), (RGBv{bright, bright, bright}));
  // Halfway between the two centres (320, 100) and (320, 300), on the shaft of the arrow.
  EXPECT_EQ(pixel(320, 200), (RGBv{255, 255, 255}));
  EXPECT_EQ(pixel(0, 0), (RGBv{0, 0, 0}));
  // The arrow head: strokes at 30 degrees either side of the way back up.
  const int hx = static_cast<int>(std::lround(10 * std::sin(std::numbers::pi / 6)));
  const int hy = static_cast<int>(std::lround(10 * std::cos(std::numbers::pi / 6)));
  EXPECT_EQ(pixel(320 + hx, 300 - hy), (RGBv{255, 255, 255}));
  EXPECT_EQ(pixel(320 - hx, 300 - hy), (RGBv{255, 255, 255}));

  // Two refusals follow: a half of another size than the rest, and a count of 4 for a list of
  // three corners.
  const Frame small = MakeFrame(320, 240);
  EXPECT_FALSE(
      SaveCornerMatchResult(upper, small, border, POINT{0, 0}, POINT{0, 10}, corners, 2, squares));
  EXPECT_FALSE(
      SaveCornerMatchResult(upper, lower, border, POINT{0, 0}, POINT{0, 10}, corners, 4, squares));
  // Coinciding centres give no direction for the arrow head, and no failure.
  EXPECT_TRUE(
      SaveCornerMatchResult(upper, lower, border, POINT{5, 5}, POINT{5, 5}, corners, 2, squares));
}

}  // namespace
