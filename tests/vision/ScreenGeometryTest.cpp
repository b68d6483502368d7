/*
 * Checks a screen geometry class and its helpers (an Otsu split, a byte stretch, a polygon fill)
 * against slow reference versions and synthetic camera frames with known answers. Images are built
 * from discs, a warped quadrilateral or squares seen through a homography, with seeded generators
 * so that failures repeat. The full mask needs a fixed order of calls: border squares are detected
 * for group 0 and group 1, and then BuildFullScreenMask pairs both sets with the screen squares.
 * Detections stay in the geometry object between calls, so the tests also look at what a failed
 * call leaves behind. The last test follows the whole sequence through its debug files and a
 * recording view.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BitmapOutput.h"
#include "Directories.h"
#include "Homography.h"
#include "ScreenGeometry.h"
#include "TempDir.h"
#include "VisionStateGuards.h"
#include "WidePath.h"
#include "WideString.h"

namespace {

using lumeno::sim::Homography;
using lumeno::sim::Point2;
using lumeno::sim::ScreenView;

// Width and height of the synthetic camera frames. They are also the largest size
// DetectBorderSquares accepts: the refusal test tries 672 x 480 and 640 x 481.
constexpr int kW = 640;
constexpr int kH = 480;

// ---------------------------------------------------------------- Otsu

// Every split scored from scratch.
int BruteForceOtsu(const uint32_t (&h)[256]) {
  // n counts all pixels and total sums their levels, so the upper class of any split follows by
  // subtraction: n - t pixels with level sum total - s.
  uint64_t n = 0, total = 0;
  for (int i = 0; i < 256; ++i) {
    n += h[i];
    total += uint64_t(i) * h[i];
  }
  int best = 0;
  uint64_t bestScore = 0;
  for (int i = 0; i < 256; ++i) {
    // An empty level splits the pixels just as the occupied level before it does, so skipping it
    // loses nothing. Below the first occupied level t would be 0, and the mean further down would
    // divide by it.
    if (h[i] == 0) continue;
    uint64_t t = 0, s = 0;
    for (int j = 0; j <= i; ++j) {
      t += h[j];
      s += uint64_t(j) * h[j];
    }
    // Once the lower class holds all pixels, the upper one is empty and has no mean. With a single
    // occupied bin this happens at once and the result stays 0.
    if (t == n) break;
    const uint64_t a = n - t;
    // Integer means with a quarter of the class size added before dividing, so a mean rounds up
    // only from a fraction of about three quarters. For 100 pixels at 10 and 100 at 11 this gives
    // (2100 + 50) / 200 = 10, not 11. OtsuThreshold has to round alike for the two to agree on
    // each histogram.
    const int64_t m1 = int64_t((s + t / 4) / t), m2 = int64_t((a / 4 + total - s) / a);
    // Stays within 64 bits for the random histograms: at most 256 x 50000 = 12.8 million pixels,
    // so t * a is at most about 4.1e13, and times 255 squared about 2.7e18.
    const uint64_t score = t * a * uint64_t((m1 - m2) * (m1 - m2));
    // The strict comparison keeps the lowest level among equal scores.
    if (score > bestScore) {
      bestScore = score;
      best = i;
    }
  }
  return best;
}

TEST(ScreenGeometry_Otsu, matchesBruteForceOnRandomHistograms) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 400; ++trial) {
    SCOPED_TRACE(trial);
    uint32_t h[256] = {};
    // Every fourth trial draws at most four bins, which brings up histograms with one or two
    // occupied levels. A bin drawn twice keeps the later count, so fewer bins than occupied may be
    // filled.
    const int occupied = 1 + int(rng() % (trial % 4 == 0 ? 4 : 256));
    // Counts of 1 to 3 in every third trial make equal scores far more likely, and with them the
    // rule that the first one wins.
    const uint32_t maxCount = trial % 3 == 0 ? 3 : 50000;
    for (int k = 0; k < occupied; ++k) h[rng() % 256] = 1 + rng() % maxCount;
    EXPECT_EQ(OtsuThreshold(h), BruteForceOtsu(h));
  }
}

// The tie case worked through: splitting after 0 gives 1 * 2 pixels and means 0 and 15, a score of
// 2 * 225 = 450. Splitting after 10 gives 2 * 1 pixels and means 5 and 20, again 450, so the
// answer is 0.
TEST(ScreenGeometry_Otsu, takesTheFirstOfEqualScoresAndZeroWithoutASplit) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, uint32_t>> bins;
    int expected;
  };
  const Case cases[] = {
      {"empty", {}, 0},
      {"one bin", {{77, 1000}}, 0},
      {"two bins: split after the lower", {{50, 10}, {200, 10}}, 50},
      // Mirror-image splits score the same: the first one wins.
      {"tie", {{0, 1}, {10, 1}, {20, 1}}, 0},
      {"unequal classes", {{10, 100}, {11, 100}, {240, 5}}, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t h[256] = {};
    for (auto [bin, count] : c.bins) h[bin] = count;
    EXPECT_EQ(OtsuThreshold(h), c.expected);
  }
}

// ---------------------------------------------------------------- stretch

TEST(ScreenGeometry_Stretch, mapsMinToZeroMaxTo255AndFlatTo255) {
  std::mt19937 rng(3);
  CImageFrameT<unsigned short> src;
  src.Create(37, 5, 2);
  for (int i = 0; i < 37 * 5; ++i) src.Data()[i] = static_cast<unsigned short>(300 + rng() % 5000);
  // Pins the minimum to 300 and the maximum to 5299, the ends of the random range. The span is
  // then exactly 4999 whatever the generator drew.
  src.Data()[17] = 300;
  src.Data()[40] = 5299;
  CImageFrameT<unsigned char> dst;
  StretchToBytes(src, dst);
  ASSERT_EQ(dst.Width(), 37);
  ASSERT_EQ(dst.Height(), 5);
  // The product is divided last and truncated: 2800 becomes 2500 * 255 / 4999 = 127, from 127.5.
  for (int i = 0; i < 37 * 5; ++i) ASSERT_EQ(dst.Data()[i], (src.Data()[i] - 300) * 255 / 4999);

  // A flat frame has a span of 0, so the formula above cannot apply. The result has to be 255
  // throughout.
  for (int i = 0; i < 37 * 5; ++i) src.Data()[i] = 1234;
  StretchToBytes(src, dst);
  for (int i = 0; i < 37 * 5; ++i) ASSERT_EQ(dst.Data()[i], 255);
}

// ---------------------------------------------------------------- polygon fill

struct Segment {
  POINT a, b;
};

// The cross product is zero when the point lies on the line through a and b; the box test then
// cuts the line down to the segment, both ends included. Widening to 64 bits comes before the
// subtraction and the multiplication. A segment of zero length matches its single point.
bool OnSegment(const Segment& s, int64_t x, int64_t y) {
  const int64_t cross =
      (int64_t(s.b.x) - s.a.x) * (y - s.a.y) - (int64_t(s.b.y) - s.a.y) * (x - s.a.x);
  return cross == 0 && x >= std::min(s.a.x, s.b.x) && x <= std::max(s.a.x, s.b.x) &&
         y >= std::min(s.a.y, s.b.y) && y <= std::max(s.a.y, s.b.y);
}

// Even-odd test of a point against the polygon, exact in integers.
bool InsideOrOn(const std::vector<POINT>& poly, int64_t x, int64_t y) {
  // Casts a ray from the point towards greater x and flips the answer at each edge it crosses. An
  // odd number of crossings means inside, so areas that the outline encloses twice count as
  // outside.
  bool inside = false;
  for (size_t k = 0; k < poly.size(); ++k) {
    const Segment s{poly[k], poly[(k + 1) % poly.size()]};
    // Points on the outline count as inside, which also settles the cases where the parity count
    // would depend on the side of an edge.
    if (OnSegment(s, x, y)) return true;
    // An end at exactly y counts as not below it on the image, so a vertex shared by two edges
    // that pass through y is crossed once, not twice. Horizontal edges are skipped here, which
    // also keeps den from being 0.
    if ((s.a.y > y) == (s.b.y > y)) continue;
    // x < crossing x, with the sign of (b.y - a.y) folded in.
    const int64_t num = (int64_t(s.b.x) - s.a.x) * (y - s.a.y);
    const int64_t den = int64_t(s.b.y) - s.a.y;
    const int64_t lhs = (x - s.a.x) * den;
    // Example: for the edge (0,0) to (4,8) and the point (1,4), num is 16, den 8 and lhs 8, so 8 <
    // 16 flips. With the edge reversed, den is -8 and lhs 24, and 24 > 16 flips too. The crossing
    // is at x = 2 both times.
    if (den > 0 ? lhs < num : lhs > num) inside = !inside;
  }
  return inside;
}

// Within half a pixel of the segment across its major axis: where a line
// drawing may put a pixel.
bool NearSegment(const Segment& s, int64_t x, int64_t y) {
  const double dx = s.b.x - s.a.x, dy = s.b.y - s.a.y;
  if (std::abs(dx) >= std::abs(dy)) {
    if (x < std::min(s.a.x, s.b.x) || x > std::max(s.a.x, s.b.x)) return false;
    // dx can be 0 here only if dy is 0 as well, when both ends have snapped to the same point. The
    // division is skipped and the point's own row is used.
    const double yl = dx == 0 ? s.a.y : s.a.y + (x - s.a.x) * dy / dx;
    // The small slack accepts both neighbours when the line runs exactly between two pixels, as
    // rounding may go either way there.
    return std::abs(y - yl) <= 0.5 + 1e-9;
  }
  if (y < std::min(s.a.y, s.b.y) || y > std::max(s.a.y, s.b.y)) return false;
  const double xl = s.a.x + (y - s.a.y) * dx / dy;
  return std::abs(x - xl) <= 0.5 + 1e-9;
}

// Star-shaped around a centre: convex when all radii are equal, concave
// otherwise. Coordinates snap to a grid so that horizontal edges and
// vertices where the outline turns back vertically are common; some
// vertices fall outside the image.
std::vector<POINT> RandomPolygon(std::mt19937& rng, bool convex, int grid) {
  // 3 to 11 vertices. Taking the angles in rising order puts the vertices in order around the
  // centre.
  const int n = 3 + int(rng() % 9);
  std::vector<double> angles(n);
  for (double& a : angles) a = std::uniform_real_distribution<double>(0, 2 * M_PI)(rng);
  std::sort(angles.begin(), angles.end());
  const double cx = 10 + rng() % 44, cy = 8 + rng() % 32, r = 8 + rng() % 30;
  std::vector<POINT> poly;
  for (double a : angles) {
    const double radius = convex ? r : r * std::uniform_real_distribution<double>(0.2, 1.0)(rng);
    // Snapping rounds to the nearest multiple of grid: with grid 5, 23.4 becomes 5 * 5 = 25.
    // Neighbouring vertices can land on the same point, so edges of zero length occur.
    const int x = int(std::lround((cx + radius * std::cos(a)) / grid)) * grid;
    const int y = int(std::lround((cy + radius * std::sin(a)) / grid)) * grid;
    poly.push_back(POINT{x, y});
  }
  return poly;
}

TEST(ScreenGeometry_FillPolygon, matchesPointInPolygonWithTheOutlineIncluded) {
  std::mt19937 rng(5);
  const int w = 64, h = 48;
  for (int trial = 0; trial < 600; ++trial) {
    const bool convex = trial % 2 == 0;
    // Convexity repeats every 2 trials and the grid every 5, so all ten combinations come up, 60
    // times each in 600 trials.
    const int grid = 1 + trial % 5;
    const std::vector<POINT> poly = RandomPolygon(rng, convex, grid);
    SCOPED_TRACE(::testing::Message() << "trial " << trial << (convex ? " convex" : " concave"));
    CImageFrameT<unsigned char> image;
    image.Create(w, h, 1);
    FillPolygon(image, poly.data(), int(poly.size()));
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const unsigned char v = image.Data()[y * w + x];
        ASSERT_TRUE(v == 0 || v == 255);
        // Three kinds of pixel: inside or on the outline must be set, farther than half a pixel
        // from all edges and outside must be clear, and the outside pixels close to an edge may be
        // either, since line rounding decides them.
        const bool in = InsideOrOn(poly, x, y);
        bool near = false;
        for (size_t k = 0; k < poly.size() && !near; ++k)
          near = NearSegment({poly[k], poly[(k + 1) % poly.size()]}, x, y);
        if (in) {
          ASSERT_EQ(v, 255) << "inside pixel (" << x << ", " << y << ") left clear";
        } else if (!near) {
          ASSERT_EQ(v, 0) << "outside pixel (" << x << ", " << y << ") set";
        }
      }
    }
    // The outline: every step along each edge's major axis sets a pixel
    // within half a pixel of the edge.
    for (size_t k = 0; k < poly.size(); ++k) {
      const Segment s{poly[k], poly[(k + 1) % poly.size()]};
      // A line drawing sets one pixel for each step along the longer direction, so the check walks
      // that axis and searches across it.
      const bool alongX = std::abs(s.b.x - s.a.x) >= std::abs(s.b.y - s.a.y);
      const int from = alongX ? std::min(s.a.x, s.b.x) : std::min(s.a.y, s.b.y);
      const int to = alongX ? std::max(s.a.x, s.b.x) : std::max(s.a.y, s.b.y);
      for (int m = from; m <= to; ++m) {
        // visible records whether a candidate pixel for this step lies within the image. A step
        // whose candidates are all outside has nothing to draw and passes.
        bool covered = false, visible = false;
        // The range spans all vertices RandomPolygon can give: centres lie in 10..53 by 8..39 and
        // radii go up to 37, so coordinates stay within about -32 to 93 even after snapping.
        for (int across = -64; across < 112 && !covered; ++across) {
          const int x = alongX ? m : across, y = alongX ? across : m;
          if (!NearSegment(s, x, y)) continue;
          if (x < 0 || y < 0 || x >= w || y >= h) continue;
          visible = true;
          covered = image.Data()[y * w + x] == 255;
        }
        ASSERT_TRUE(covered || !visible) << "edge " << k << " misses step " << m;
      }
    }
  }
}

// ---------------------------------------------------------------- frames

CImageFrameT<unsigned short> Frame16(int w, int h, unsigned short value = 0) {
  CImageFrameT<unsigned short> f;
  f.Create(w, h, 2);
  // Sets each pixel explicitly, so the tests do not depend on what Create leaves in the buffer.
  std::fill(f.Data(), f.Data() + w * h, value);
  return f;
}

// Noise of 0 .. amplitude, a sum of four uniform terms. Its highest values
// are rare: the brightest background bin, which the Otsu split keeps below
// the threshold's ">=", holds only scattered pixels, far fewer than the
// labeller's 1024 objects.
void AddNoise(CImageFrameT<unsigned short>& f, std::mt19937& rng, int amplitude) {
  // Each of the four terms runs from 0 to amplitude / 4. For 60 that is 0..15 each; the maximum of
  // 60 needs all four at 15, a chance of 1 in 65536, or about five pixels in a 640 x 480 frame.
  const int quarter = amplitude / 4 + 1;
  for (int i = 0; i < f.Width() * f.Height(); ++i) {
    int noise = 0;
    for (int k = 0; k < 4; ++k) noise += int(rng() % quarter);
    f.Data()[i] = static_cast<unsigned short>(f.Data()[i] + noise);
  }
}

// Sets the pixels whose centres are within r and replaces what was there instead of adding to it,
// so a later disc wins where two overlap. The loops are clipped to the frame, and a disc may reach
// over its edge.
void DrawDisc(CImageFrameT<unsigned short>& f, double cx, double cy, double r, int value) {
  for (int y = std::max(0, int(cy - r) - 1); y <= std::min(f.Height() - 1, int(cy + r) + 1); ++y)
    for (int x = std::max(0, int(cx - r) - 1); x <= std::min(f.Width() - 1, int(cx + r) + 1); ++x)
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
        f.Data()[y * f.Width() + x] = static_cast<unsigned short>(value);
}

int64_t CountSet(const CImageFrameT<unsigned char>& m) {
  return std::count(m.Data(), m.Data() + m.Width() * m.Height(), 255);
}

// ---------------------------------------------------------------- initial mask

bool InConvexQuad(const std::array<Point2, 4>& q, double x, double y) {
  // The corners must run clockwise as seen on the image, where y points down; then the cross
  // product is positive on the inner side of all four edges. In the other order, interior points
  // would be rejected. Points on an edge count as inside.
  for (int k = 0; k < 4; ++k) {
    const Point2 a = q[k], b = q[(k + 1) % 4];
    if ((b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x) < 0) return false;
  }
  return true;
}

// Every pixel within Chebyshev distance r of a set one.
std::vector<unsigned char> NaiveDilate(const std::vector<unsigned char>& m, int w, int h, int r) {
  // Writes to a separate image: setting pixels in m itself would let new pixels spread again. With
  // r = 10 each set pixel becomes a 21 x 21 square, clipped at the border.
  std::vector<unsigned char> out(m.size(), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (!m[y * w + x]) continue;
      for (int yy = std::max(0, y - r); yy <= std::min(h - 1, y + r); ++yy)
        for (int xx = std::max(0, x - r); xx <= std::min(w - 1, x + r); ++xx)
          out[yy * w + xx] = 255;
    }
  return out;
}

// A white and a black sum (14 frames of luma each) of a bright screen, a
// dim wall patch apart from it and a few bright reflections. The black sum
// is above the white one at scattered background pixels.
struct ScreenSums {
  // 1400 is 14 frames at luma 100. The constructor raises about a quarter of the black sums by up
  // to 59, so white minus black goes below zero there and must not wrap into a large difference.
  CImageFrameT<unsigned short> white = Frame16(kW, kH, 1400), black = Frame16(kW, kH, 1400);
  // The expected region before dilation, 255 where a pixel belongs to the screen. AddDimPatch and
  // the discs drawn by the tests leave it alone.
  std::vector<unsigned char> screen = std::vector<unsigned char>(kW * kH, 0);

  explicit ScreenSums(std::mt19937& rng) {
    for (int i = 0; i < kW * kH; ++i)
      if (rng() % 4 == 0) black.Data()[i] = static_cast<unsigned short>(1400 + rng() % 60);
  }
  void AddScreenPixel(int i, std::mt19937& rng) {
    white.Data()[i] = static_cast<unsigned short>(1400 + 1800 + rng() % 20);
    // Removes the constructor's scatter at this pixel, so the difference is exactly the 1800 to
    // 1819 written to the white sum.
    black.Data()[i] = 1400;
    screen[i] = 255;
  }
  void AddDimPatch(int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        white.Data()[y * kW + x] = 1400 + 420;
        black.Data()[y * kW + x] = 1400;
      }
  }
};

// Chebyshev distance from (x, y) to the nearest pixel of the quad, up to 3.
int RingOf(const std::array<Point2, 4>& quad, int x, int y) {
  // Tries squares of growing size around the pixel and returns at the first hit, so 0 means inside
  // the quad. A result of 3 stands for 3 or more.
  for (int r = 0; r < 3; ++r)
    for (int dy = -r; dy <= r; ++dy)
      for (int dx = -r; dx <= r; ++dx)
        if (InConvexQuad(quad, x + dx, y + dy)) return r;
  return 3;
}

TEST(ScreenGeometry_InitialMask, keepsTheScreenDilatedByTenAndDropsReflections) {
  std::mt19937 rng(21);
  ScreenSums sums(rng);
  const std::array<Point2, 4> quad{{{120, 70}, {560, 95}, {530, 420}, {90, 390}}};
  // The dim patch sets the Otsu split at its level D. A blurred edge of the
  // screen: its first ring at 0.92 D passes 85 % of the split and joins the
  // screen, the second at 0.7 D does not.
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const int ring = RingOf(quad, x, y), i = y * kW + x;
      if (ring == 0) sums.AddScreenPixel(i, rng);
      // Pixels outside the quad and its two blurred rings keep the background with its scatter.
      if (ring == 0 || ring == 3) continue;
      // With D = 420, 85 % is 357. The first ring's 386 passes and belongs to the expected screen,
      // while the second ring's 294 stays below.
      sums.white.Data()[i] = static_cast<unsigned short>(1400 + (ring == 1 ? 386 : 294));
      sums.black.Data()[i] = 1400;
      if (ring == 1) sums.screen[i] = 255;
    }
  // At a difference of 420 the patch passes the lowered threshold too. What keeps it out of the
  // mask is that it does not touch the screen and, with 45 x 50 = 2250 pixels, is far smaller.
  sums.AddDimPatch(590, 10, 635, 60);
  DrawDisc(sums.white, 40, 40, 5, 1400 + 1800);
  DrawDisc(sums.white, 600, 450, 3, 1400 + 1800);
  DrawDisc(sums.white, 30, 300, 7, 1400 + 1800);

  auto geometry = std::make_unique<CScreenGeometry>();
  ASSERT_TRUE(geometry->BuildInitialScreenMask(sums.white, sums.black));
  const CImageFrameT<unsigned char>& mask = geometry->InitialScreenMask();
  ASSERT_EQ(mask.Width(), kW);
  ASSERT_EQ(mask.Height(), kH);
  // Dilated only after the region is complete. Patch and discs are absent from it, so one of them
  // surviving in the mask makes the comparison fail.
  const std::vector<unsigned char> expected = NaiveDilate(sums.screen, kW, kH, 10);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), mask.Data()));
}

// The size is judged before dilation: 240 x 160 less one pixel is 38399 and must fail, although
// growing it by ten on each side would give about 260 x 180 = 46800 pixels, well over the limit.
TEST(ScreenGeometry_InitialMask, needsARegionOfAnEighthOfTheImage) {
  struct Case {
    const char* name;
    int width, height, missing;  // a rectangle, minus pixels from its first row
    bool found;
  };
  // 640 x 480 / 8 = 38400 = 240 x 160.
  const Case cases[] = {
      {"exactly an eighth", 240, 160, 0, true},
      {"one pixel short", 240, 160, 1, false},
      {"well below", 100, 100, 0, false},
      {"well above", 400, 300, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(8);
    ScreenSums sums(rng);
    const int x0 = 150, y0 = 120;
    for (int y = y0; y < y0 + c.height; ++y)
      for (int x = x0; x < x0 + c.width; ++x)
        if (y > y0 || x >= x0 + c.missing) sums.AddScreenPixel(y * kW + x, rng);
    // Supplies the middle level between background and screen, away from the rectangle so that it
    // adds nothing to its area.
    sums.AddDimPatch(10, 10, 60, 60);
    auto geometry = std::make_unique<CScreenGeometry>();
    EXPECT_EQ(geometry->BuildInitialScreenMask(sums.white, sums.black), c.found);
  }
}

TEST(ScreenGeometry_InitialMask, refusesEmptyAndMismatchedSums) {
  auto geometry = std::make_unique<CScreenGeometry>();
  CImageFrameT<unsigned short> empty;
  // Both frames have 2048 pixels, so comparing element counts would not tell them apart; width and
  // height have to match.
  CImageFrameT<unsigned short> a = Frame16(64, 32, 100), b = Frame16(32, 64, 0);
  CImageFrameT<unsigned short> shortFrame;
  shortFrame.Create(64, 32, 1);  // half the elements it needs
  EXPECT_FALSE(geometry->BuildInitialScreenMask(empty, empty));
  EXPECT_FALSE(geometry->BuildInitialScreenMask(a, b));
  EXPECT_FALSE(geometry->BuildInitialScreenMask(a, shortFrame));
}

// ---------------------------------------------------------------- border squares

struct Blob {
  // Centre and radius of a disc in camera pixels; value is its level before noise.
  double x, y, r;
  int value;
};

CImageFrameT<unsigned short> Difference(const std::vector<Blob>& blobs, uint32_t seed,
                                        int noise = 60) {
  std::mt19937 rng(seed);
  CImageFrameT<unsigned short> f = Frame16(kW, kH);
  for (const Blob& b : blobs) DrawDisc(f, b.x, b.y, b.r, b.value);
  // Noise goes on last and over the blobs as well, so a blob of 1000 ends up at 1000 to 1060 on a
  // background of 0 to 60.
  AddNoise(f, rng, noise);
  return f;
}

// Eight places on the upper half of a ring, as the upper group lies.
std::vector<Blob> UpperRing(double r = 8, int value = 1000) {
  // Listed clockwise from the top left. Tests that need one square too few drop the last entry,
  // (78, 150).
  const double xy[8][2] = {{80, 60},   {230, 55},  {400, 58}, {560, 62},
                           {565, 160}, {568, 250}, {75, 245}, {78, 150}};
  std::vector<Blob> blobs;
  for (const auto& p : xy) blobs.push_back({p[0], p[1], r, value});
  return blobs;
}

// The blobs' places in clockwise screen order around their mean, starting
// at angle 0: the order the detections must come in.
std::vector<POINT> ClockwiseCentres(const std::vector<Blob>& blobs) {
  double mx = 0, my = 0;
  for (const Blob& b : blobs) {
    mx += b.x / blobs.size();
    my += b.y / blobs.size();
  }
  std::vector<Blob> sorted = blobs;
  auto angle = [&](const Blob& b) {
    const double a = std::atan2(b.y - my, b.x - mx);
    // Moves the angle into 0..2 pi. As y points down, rising angles run clockwise, starting to the
    // right of the mean. For UpperRing the mean is (319.5, 130), so (565, 160) comes first and
    // (560, 62), just above the starting direction, comes last.
    return a < 0 ? a + 2 * M_PI : a;
  };
  std::sort(sorted.begin(), sorted.end(),
            [&](const Blob& a, const Blob& b) { return angle(a) < angle(b); });
  std::vector<POINT> out;
  for (const Blob& b : sorted) out.push_back(POINT{int(std::lround(b.x)), int(std::lround(b.y))});
  return out;
}

// Area of a simple polygon from its vertices in outline order; the absolute value makes the
// direction of travel irrelevant.
double ShoelaceArea(const std::vector<Point2>& p) {
  double a = 0;
  for (size_t k = 0; k < p.size(); ++k) {
    const Point2 u = p[k], v = p[(k + 1) % p.size()];
    a += u.x * v.y - v.x * u.y;
  }
  return std::abs(a) / 2;
}

TEST(ScreenGeometry_BorderSquares, findsEightBlobsClockwiseAndFillsTheirHalfMask) {
  struct Case {
    const char* name;
    std::vector<Blob> blobs;
    std::vector<Blob> expected;  // what the detections must be
    bool searched;               // the threshold had to move from the Otsu value
    int tolerance;               // pixels between a detection and its blob's centre
  };
  const std::vector<Blob> ring = UpperRing();
  std::vector<Blob> sevenAndSpeck(ring.begin(), ring.end() - 1);
  sevenAndSpeck.push_back({300, 300, 1.5, 1000});  // 9 pixels of noise
  std::vector<Blob> withDimBlobs = ring;
  // Eight blobs at 600 to 660 with noise. Together with the ring that makes sixteen, and only a
  // threshold above the dim ones leaves the eight at 1000.
  for (int k = 0; k < 8; ++k) withDimBlobs.push_back({120.0 + 55 * k, 400, 4, 600});
  std::vector<Blob> withNeighbour = ring;
  withNeighbour.push_back({230, 75, 3, 1000});  // 20 pixels below a square, not touching
  std::vector<Blob> oneDim = ring;
  oneDim[2].value = 150;  // below the Otsu split, found on the way down
  const Case cases[] = {
      {"eight squares", ring, ring, false, 1},
      // Taken as soon as enough of it passes the threshold to count.
      {"a dim square", oneDim, oneDim, true, 4},
      {"eight at Otsu, one of them noise", sevenAndSpeck, sevenAndSpeck, false, 1},
      {"dim blobs above Otsu", withDimBlobs, ring, true, 1},
      {"a smaller close neighbour", withNeighbour, ring, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto geometry = std::make_unique<CScreenGeometry>();
    ASSERT_TRUE(geometry->DetectBorderSquares(0, Difference(c.blobs, 4)));
    // Zero passes means the Otsu threshold itself gave eight squares, so this also checks which
    // path found them.
    EXPECT_EQ(geometry->LastSearchPasses() > 0, c.searched);
    const std::vector<POINT> expected = ClockwiseCentres(c.expected);
    const auto& found = geometry->GroupDetections(0);
    int64_t sx = 0, sy = 0;
    for (int k = 0; k < 8; ++k) {
      SCOPED_TRACE(k);
      EXPECT_NEAR(found[k].centerX, expected[k].x, c.tolerance);
      EXPECT_NEAR(found[k].centerY, expected[k].y, c.tolerance);
      // The box is half open: left and top belong to the blob, right and bottom lie one past it.
      EXPECT_LE(found[k].left, found[k].centerX);
      EXPECT_GT(found[k].right, found[k].centerX);
      EXPECT_LE(found[k].top, found[k].centerY);
      EXPECT_GT(found[k].bottom, found[k].centerY);
      sx += found[k].centerX;
      sy += found[k].centerY;
    }
    // The group centre is the integer mean of the rounded centres, so the fraction is cut off.
    EXPECT_EQ(geometry->GroupCentre(0).x, sx / 8);
    EXPECT_EQ(geometry->GroupCentre(0).y, sy / 8);
    // The half mask is the polygon through the centres, outline included.
    std::vector<Point2> outline;
    for (const auto& d : found) outline.push_back({double(d.centerX), double(d.centerY)});
    const double area = ShoelaceArea(outline);
    const int64_t set = CountSet(geometry->HalfMask(0));
    // A simple polygon with whole-number vertices covers its area plus half the grid points on its
    // outline plus one, so a fill that includes the outline always exceeds the area.
    EXPECT_GT(set, area);
    EXPECT_LT(set, area + 1400);  // the outline is about 1400 pixels long
    const POINT centre = geometry->GroupCentre(0);
    EXPECT_EQ(geometry->HalfMask(0).Data()[centre.y * kW + centre.x], 255);
    // The pixel (300, 400) lies below all expected outlines, including the one that reaches down
    // to the speck at (300, 300).
    EXPECT_EQ(geometry->HalfMask(0).Data()[400 * kW + 300], 0);
  }
}

TEST(ScreenGeometry_BorderSquares, suppressesTheSmallerNeighbourOnTheFirstPass) {
  // The neighbour of radius 3 has 29 pixels against 197 for the square of radius 8 above it, so
  // size clearly decides which of the two stays.
  std::vector<Blob> blobs = UpperRing();
  blobs.push_back({230, 75, 3, 1000});
  auto geometry = std::make_unique<CScreenGeometry>();
  ASSERT_TRUE(geometry->DetectBorderSquares(1, Difference(blobs, 9)));
  // Nine at Otsu; the first raised threshold still sees nine and drops one.
  EXPECT_EQ(geometry->LastSearchPasses(), 1);
  for (const auto& d : geometry->GroupDetections(1))
    EXPECT_FALSE(d.centerX == 230 && d.centerY == 75);
}

TEST(ScreenGeometry_BorderSquares, failsWithSevenAndKeepsWhatTheGroupFoundBefore) {
  const std::vector<Blob> ring = UpperRing();
  auto geometry = std::make_unique<CScreenGeometry>();
  ASSERT_TRUE(geometry->DetectBorderSquares(0, Difference(ring, 2)));
  // Held by value, so the second detection cannot change what it is compared with.
  const auto before = geometry->GroupDetections(0);
  EXPECT_FALSE(geometry->DetectBorderSquares(0, Difference({ring.begin(), ring.end() - 1}, 2)));
  // The search has to walk the threshold down to 16 or lower before it gives up on finding an
  // eighth square.
  EXPECT_LE(geometry->LastThreshold(), 16);
  // A failure keeps what the group found before.
  EXPECT_EQ(geometry->GroupDetections(0)[0].centerX, before[0].centerX);
  EXPECT_EQ(geometry->GroupDetections(0)[7].centerY, before[7].centerY);
}

TEST(ScreenGeometry_BorderSquares, refusesImagesTheLabellerCannotTake) {
  struct Case {
    const char* name;
    int width, height, bytesPerPixel, group;
  };
  // The cases differ from an acceptable call in one respect where possible: 672 is a multiple of
  // 32 just as 640 is, so the first one breaks the width limit alone.
  const Case cases[] = {
      {"wider than 640", 672, 480, 2, 0},       {"taller than 480", 640, 481, 2, 0},
      {"width not whole words", 100, 64, 2, 0}, {"empty", 0, 0, 2, 0},
      {"too few elements", 640, 480, 1, 0},     {"unknown group", 640, 480, 2, 2},
      {"negative group", 640, 480, 2, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CImageFrameT<unsigned short> f;
    f.Create(c.width, c.height, c.bytesPerPixel);
    // Runs to Count rather than width times height, because the frame created with one byte per
    // pixel has fewer elements than pixels.
    for (int i = 0; i < f.Count(); ++i) f.Data()[i] = static_cast<unsigned short>(i * 7919);
    auto geometry = std::make_unique<CScreenGeometry>();
    EXPECT_FALSE(geometry->DetectBorderSquares(c.group, f));
  }
}

// ---------------------------------------------------------------- full screen mask

constexpr int kScreenW = 1024, kScreenH = 768;

BorderSquares ScreenBorderSquares() {
  // Squares of 30 screen pixels a side; GroupThroughView relies on that size for its half axis of
  // 15.
  BorderSquares squares{};
  MakeBorderSquares(kScreenW, kScreenH, 30, squares);
  return squares;
}

// The lit - dark difference of one group: each square's inscribed ellipse
// seen through the homography.
CImageFrameT<unsigned short> GroupThroughView(const Homography& toCamera,
                                              const std::array<int, 8>& group, uint32_t seed) {
  // toCamera must be invertible, as the inverse is used without a check.
  const Homography toScreen = *toCamera.Inverse();
  const BorderSquares squares = ScreenBorderSquares();
  CImageFrameT<unsigned short> f = Frame16(kW, kH);
  for (int index : group) {
    const RECT& r = squares[index];
    // Starts with the extremes swapped, so the mapped corners set the box. Starting from the
    // frame's own limits also keeps x0 and y0 from passing the frame's far edges.
    double x0 = kW, y0 = kH, x1 = 0, y1 = 0;
    for (Point2 corner :
         {Point2{double(r.left), double(r.top)}, Point2{double(r.right), double(r.top)},
          Point2{double(r.right), double(r.bottom)}, Point2{double(r.left), double(r.bottom)}}) {
      const Point2 c = toCamera.Map(corner);
      x0 = std::min(x0, c.x), y0 = std::min(y0, c.y), x1 = std::max(x1, c.x),
      y1 = std::max(y1, c.y);
    }
    const double cx = (r.left + r.right) / 2.0, cy = (r.top + r.bottom) / 2.0, half = 15;
    for (int y = std::max(0, int(y0) - 1); y <= std::min(kH - 1, int(y1) + 1); ++y)
      for (int x = std::max(0, int(x0) - 1); x <= std::min(kW - 1, int(x1) + 1); ++x) {
        // Goes from camera pixel back to screen, which gives each pixel of the box one answer.
        // Mapping screen pixels forward could leave holes where the view enlarges them.
        const Point2 s = toScreen.Map({double(x), double(y)});
        const double u = (s.x - cx) / half, v = (s.y - cy) / half;
        if (u * u + v * v <= 1) f.Data()[y * kW + x] = 1000;
      }
  }
  std::mt19937 rng(seed);
  AddNoise(f, rng, 60);
  return f;
}

TEST(ScreenGeometry_FullMask, pairsSquaresInBorderOrderThroughKeystoneAndRotation) {
  struct Case {
    const char* name;
    double keystone, rotationDeg, offsetX, offsetY, coverage;
    int kind;
  };
  const Case cases[] = {
      {"straight", 0, 0, 0, 0, 0.8, 2},
      {"keystone", 0.2, 0, 0, 10, 0.8, 0},
      {"reversed keystone, rotated", -0.15, 10, 8, 0, 0.7, 8},
      {"keystone, rotated the other way", 0.1, -14, -10, -5, 0.7, 5},
  };
  const BorderSquares squares = ScreenBorderSquares();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenView view;
    view.keystone = c.keystone;
    view.rotationDeg = c.rotationDeg;
    view.offsetX = c.offsetX;
    view.offsetY = c.offsetY;
    view.coverage = c.coverage;
    const std::optional<Homography> h = Homography::FromView(view);
    ASSERT_TRUE(h.has_value());
    auto geometry = std::make_unique<CScreenGeometry>();
    ASSERT_TRUE(geometry->DetectBorderSquares(0, GroupThroughView(*h, kUpperBorderGroup, 1)));
    ASSERT_TRUE(geometry->DetectBorderSquares(1, GroupThroughView(*h, kLowerBorderGroup, 2)));
    CArithSeriesRowPattern pattern;
    ASSERT_TRUE(
        geometry->BuildFullScreenMask(kW, kH, squares, pattern, c.kind, kScreenW, kScreenH));

    for (int k = 0; k < kBorderSquareCount; ++k) {
      SCOPED_TRACE(k);
      // Pair k has to belong to screen square k whatever the rotation, although the detections
      // arrive in angular order around each group's own centre.
      const TCalibCoordPair& pair = geometry->BorderPairs()[k];
      const POINT screen = BorderSquareCentre(squares[k]);
      EXPECT_EQ(pair.screenX, screen.x);
      EXPECT_EQ(pair.screenY, screen.y);
      const Point2 camera = h->Map(
          {(squares[k].left + squares[k].right) / 2.0, (squares[k].top + squares[k].bottom) / 2.0});
      // The blob's centroid to a sixteenth of a pixel, not its rounded centre.
      EXPECT_NEAR(pair.cameraX / 16.0, camera.x, 0.5);
      EXPECT_NEAR(pair.cameraY / 16.0, camera.y, 0.5);
    }

    // The rotation turns the screen's down onto +y.
    const Point2 top = h->Map({512, 150}), bottom = h->Map({512, 620});
    const ScreenRotation& r = geometry->Rotation();
    const double dx = bottom.x - top.x, dy = bottom.y - top.y;
    const double rx = r.r00 * dx + r.r01 * dy, ry = r.r10 * dx + r.r11 * dy;
    EXPECT_GT(ry, 0);
    EXPECT_LT(std::abs(rx), 0.05 * ry);

    // The screen mask covers the screen's quadrilateral.
    const Homography toScreen = *h->Inverse();
    const CImageFrameT<unsigned char>& mask = geometry->ScreenMask();
    ASSERT_EQ(mask.Width(), kW);
    ASSERT_EQ(mask.Height(), kH);
    // Counts the intersection and the union of the mask and the true screen area. Their ratio
    // drops for missing pixels and for surplus ones alike, so a mask that is too large fails as
    // well.
    int64_t both = 0, either = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const Point2 s = toScreen.Map({double(x), double(y)});
        const bool truth = s.x >= 0 && s.x <= kScreenW && s.y >= 0 && s.y <= kScreenH;
        const bool set = mask.Data()[y * kW + x] == 255;
        both += truth && set;
        either += truth || set;
      }
    EXPECT_GT(double(both) / double(either), 0.97);

    // The ratio of the camera areas of the two half rings.
    auto area = [&](const std::array<int, 8>& group) {
      // Radius and value are 0 since only the positions matter. ClockwiseCentres rounds them to
      // whole pixels and puts them in outline order, which ShoelaceArea needs.
      std::vector<Blob> centres;
      for (int index : group) {
        const Point2 p = h->Map({(squares[index].left + squares[index].right) / 2.0,
                                 (squares[index].top + squares[index].bottom) / 2.0});
        centres.push_back({p.x, p.y, 0, 0});
      }
      std::vector<Point2> ring;
      for (const POINT& p : ClockwiseCentres(centres)) ring.push_back({double(p.x), double(p.y)});
      return ShoelaceArea(ring);
    };
    const double trueRatio = area(kLowerBorderGroup) / area(kUpperBorderGroup);
    EXPECT_NEAR(geometry->Ratio(), trueRatio, 0.01 * trueRatio);
    if (c.keystone > 0) {
      EXPECT_GT(geometry->Ratio(), 1.05);  // the camera sees the bottom larger
    }

    EXPECT_EQ(pattern.Width(), kScreenW);
    EXPECT_EQ(pattern.Height(), kScreenH);
    EXPECT_EQ(pattern.Columns(), CArithSeriesRowPattern::ColumnsForKind(c.kind));
    CArithSeriesRowPattern reference;
    // Builds the same pattern directly from the measured ratio; equal rows show that
    // BuildFullScreenMask passed its own ratio on to the pattern.
    ASSERT_TRUE(reference.Build(c.kind, kScreenW, kScreenH, geometry->Ratio()));
    EXPECT_EQ(pattern.Rows(), reference.Rows());
  }
}

// The 14 squares on a rectangle of the camera image, or with the bottom edge
// bent at square 8 so that the outline turns sharply five times.
std::array<Point2, 14> RingPositions(bool bent) {
  // Clockwise from the top left: 0 to 3 along the top, 3 to 7 down the right side, 7 to 10 back
  // along the bottom, then up the left side to 13. The corners are 0, 3, 7 and 10.
  std::array<Point2, 14> p{{{100, 100},
                            {247, 100},
                            {393, 100},
                            {540, 100},
                            {540, 170},
                            {540, 240},
                            {540, 310},
                            {540, 380},
                            {393, 380},
                            {247, 380},
                            {100, 380},
                            {100, 310},
                            {100, 240},
                            {100, 170}}};
  if (bent) {
    // The outline now turns by 90 degrees at 0 and 3, about 65 at 7, 39 at 8 and 77 at 10, and
    // hardly at all at 9. That is five sharp turns instead of the rectangle's four.
    p[8] = {393, 450};
    p[9] = {246, 415};
  }
  return p;
}

CImageFrameT<unsigned short> GroupAt(const std::array<Point2, 14>& places,
                                     const std::array<int, 8>& group, uint32_t seed) {
  std::vector<Blob> blobs;
  for (int index : group) blobs.push_back({places[index].x, places[index].y, 7, 1000});
  return Difference(blobs, seed);
}

TEST(ScreenGeometry_FullMask, failsWhenTheOutlineTurnsSharplyFiveTimes) {
  const BorderSquares squares = ScreenBorderSquares();
  for (bool bent : {false, true}) {
    SCOPED_TRACE(bent ? "bent" : "rectangle");
    const std::array<Point2, 14> places = RingPositions(bent);
    auto geometry = std::make_unique<CScreenGeometry>();
    ASSERT_TRUE(geometry->DetectBorderSquares(0, GroupAt(places, kUpperBorderGroup, 3)));
    ASSERT_TRUE(geometry->DetectBorderSquares(1, GroupAt(places, kLowerBorderGroup, 4)));
    CArithSeriesRowPattern pattern;
    EXPECT_EQ(geometry->BuildFullScreenMask(kW, kH, squares, pattern, 2, kScreenW, kScreenH),
              !bent);
    if (!bent) {
      // Camera coordinates are stored in sixteenths of a pixel. The discs are symmetric about
      // whole-pixel centres, so the centroids come out exactly: 100 * 16 = 1600.
      EXPECT_EQ(geometry->BorderPairs()[0].cameraX, 100 * 16);
      EXPECT_EQ(geometry->BorderPairs()[7].cameraY, 380 * 16);
    }
  }
}

TEST(ScreenGeometry_FullMask, needsBothGroups) {
  const std::array<Point2, 14> places = RingPositions(false);
  auto geometry = std::make_unique<CScreenGeometry>();
  CArithSeriesRowPattern pattern;
  const BorderSquares squares = ScreenBorderSquares();
  ASSERT_TRUE(geometry->DetectBorderSquares(0, GroupAt(places, kUpperBorderGroup, 3)));
  // One group alone is not enough. The refused calls here must not spoil the stored detections, as
  // the last call succeeds without detecting group 0 again.
  EXPECT_FALSE(geometry->BuildFullScreenMask(kW, kH, squares, pattern, 2, kScreenW, kScreenH));
  ASSERT_TRUE(geometry->DetectBorderSquares(1, GroupAt(places, kLowerBorderGroup, 4)));
  EXPECT_FALSE(geometry->BuildFullScreenMask(0, kH, squares, pattern, 2, kScreenW, kScreenH));
  EXPECT_TRUE(geometry->BuildFullScreenMask(kW, kH, squares, pattern, 2, kScreenW, kScreenH));
}

// ---------------------------------------------------------------- debug output

class RecordingView : public ICalibrateDebugView {
 public:
  void ShowImage(const CImageFrameT<unsigned char>& image) override {
    // True only for a full-size image made up of nothing but 0 and 255. The stretched source holds
    // grey noise levels between them and gives false.
    const int64_t set = CountSet(image);
    const int64_t clear =
        std::count(image.Data(), image.Data() + image.Width() * image.Height(), 0);
    shownBinary.push_back(image.Width() == kW && image.Height() == kH && set + clear == kW * kH);
  }
  void Label(int x, int y, const std::wstring& text) override { labels.push_back({x, y, text}); }
  struct Text {
    int x, y;
    std::wstring text;
  };
  std::vector<bool> shownBinary;
  std::vector<Text> labels;
};

std::vector<std::string> FilesIn(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ScreenGeometry_Debug, levelOneWritesTheNamedImagesAndASimulationShowsAndLabels) {
  lumeno::test::TempDir tmp;
  ASSERT_TRUE(tmp.valid());
  const std::array<Point2, 14> places = RingPositions(false);
  std::mt19937 rng(1);
  ScreenSums sums(rng);
  // 460 x 300 = 138000 pixels, well over the eighth of the image that the initial mask asks for.
  for (int y = 90; y < 390; ++y)
    for (int x = 90; x < 550; ++x) sums.AddScreenPixel(y * kW + x, rng);
  sums.AddDimPatch(0, 0, 40, 40);
  const BorderSquares squares = ScreenBorderSquares();

  for (int level : {0, 1}) {
    SCOPED_TRACE(level);
    const std::filesystem::path dir = tmp.path() / std::to_string(level);
    lumeno::test::ScopedDebugDirectory debugDir(lumeno::test::Wide(dir));
    ASSERT_EQ(debugDir.result(), 1);
    // Declared before the geometry, which is handed its address, so it is destroyed after it.
    RecordingView view;
    auto geometry = std::make_unique<CScreenGeometry>();
    geometry->SetDebug(CalibrateDebug{level, &view});
    // Read before the first image is written; the names expected below count up from here.
    const int first = NextDebugImageNumber();
    ASSERT_TRUE(geometry->BuildInitialScreenMask(sums.white, sums.black));
    ASSERT_TRUE(geometry->DetectBorderSquares(0, GroupAt(places, kUpperBorderGroup, 3)));
    ASSERT_TRUE(geometry->DetectBorderSquares(1, GroupAt(places, kLowerBorderGroup, 4)));
    CArithSeriesRowPattern pattern;
    ASSERT_TRUE(geometry->BuildFullScreenMask(kW, kH, squares, pattern, 2, kScreenW, kScreenH));

    std::vector<std::string> expected;
    if (level == 1) {
      // In writing order: three images from the initial mask, three for each border group and one
      // for the full mask, ten in all.
      const wchar_t* names[] = {L"InitialScreenDiff.bmp",
                                L"InitialScreenMask.bmp",
                                L"InitialScreenMaskDilated.bmp",
                                L"BorderSquaresSrc.bmp",
                                L"BorderSquaresBinarization.bmp",
                                L"ScreenMask.bmp",
                                L"BorderSquaresSrc.bmp",
                                L"BorderSquaresBinarization.bmp",
                                L"ScreenMask.bmp",
                                L"FullScrenMask.bmp"};
      int n = first;
      // Appended in number order and not sorted, while FilesIn sorts by name. The comparison
      // therefore needs names that sort in the order of their numbers.
      for (const wchar_t* name : names) expected.push_back(WideToUtf8(DebugFileName(n++, name)));
    }
    // At level 0 the directory must exist and stay empty. The view is checked the same way at both
    // levels, as showing and labelling do not depend on the level.
    EXPECT_EQ(FilesIn(dir), expected);

    // The stretched source and the binarisation of each group.
    EXPECT_EQ(view.shownBinary, (std::vector<bool>{false, true, false, true}));
    ASSERT_EQ(view.labels.size(), 14u);
    for (int k = 0; k < 14; ++k) {
      EXPECT_EQ(view.labels[k].text, std::to_wstring(k));
      // Labels sit on whole pixels, so the sixteenths are cut off by integer division.
      EXPECT_EQ(view.labels[k].x, geometry->BorderPairs()[k].cameraX / 16);
      EXPECT_EQ(view.labels[k].y, geometry->BorderPairs()[k].cameraY / 16);
    }
  }
}

}  // namespace
