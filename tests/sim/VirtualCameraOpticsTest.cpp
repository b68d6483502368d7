// The virtual camera's optics: lens distortion and its inverse, area
// sampling, blur, projector response and vignetting, against their
// documented models.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "AllocationCount.h"
#include "CountingOperatorNew.h"
#include "VirtualCameraFrames.h"

namespace lumeno::sim {
namespace {

// Checks a simulated camera that films a projected screen by comparing its mappings and rendered
// frames with formulas and measurements made here. A homography takes screen points to the 640 x
// 480 image, and the options add lens, sampling, blur, gamma and vignetting effects. Tests of the
// mappings call CameraPoint and ScreenPoint directly; tests of the picture call SetScreen, then
// Render, then read luma back from the frame. CameraPoint is first checked against an independent
// lens formula, and the later tests use it as the truth for where a step or a pen spot must
// appear.
constexpr int kScreenW = 1024;
constexpr int kScreenH = 768;
// Pixel centres lie on whole coordinates, so a 640 pixel row spans -0.5 to 639.5 and its middle is
// 319.5; likewise 239.5 for the 480 rows.
constexpr double kCentreX = 319.5;
constexpr double kCentreY = 239.5;
constexpr double kHalfDiagonal = 400;  // hypot(640, 480) / 2

// A view with tilt, rotation and offset together, so that swapped axes or a dropped term show up
// as an error. The result of FromView is dereferenced unchecked, so the values must describe a
// view it accepts.
Homography KeystonedView() {
  ScreenView v;
  v.keystone = 0.15;
  v.rotationDeg = 5;
  v.coverage = 0.8;
  v.offsetX = -12;
  v.offsetY = 8;
  return *Homography::FromView(v);
}

Homography FullView() {
  ScreenView v;
  v.coverage = 1.5;  // the screen fills the whole image
  return *Homography::FromView(v);
}

// The remaining options keep their defaults, and each test switches on just the effects it
// measures. Zero noise is what allows exact comparisons of luma.
VirtualCameraOptions Noiseless() {
  VirtualCameraOptions o;
  o.noiseAmplitude = 0;
  return o;
}

int Luma(const CImageFrameT<unsigned short>& f, int x, int y) {
  // The luma is the low byte of each 16-bit pixel; the mask drops the high byte.
  return f.Data()[static_cast<size_t>(y) * f.Width() + x] & 0xFF;
}

// The pixel has its alpha in the top byte, so 0xFF000000 is opaque black and ~0u opaque white.
platform::ScreenImage Uniform(uint32_t pixel) {
  platform::ScreenImage image;
  image.width = kScreenW;
  image.height = kScreenH;
  image.pixels.assign(static_cast<size_t>(kScreenW) * kScreenH, pixel);
  return image;
}

// Black where the screen coordinate across the step is below the step line.
platform::ScreenImage Step(bool vertical, int at) {
  platform::ScreenImage image = Uniform(0xFF000000);
  for (int y = 0; y < kScreenH; ++y)
    for (int x = 0; x < kScreenW; ++x)
      if ((vertical ? x : y) >= at) image.pixels[static_cast<size_t>(y) * kScreenW + x] = ~0u;
  return image;
}

// The documented lens model, written out independently.
Point2 NaiveDistort(Point2 p, double k1) {
  // The radius is scaled by the half diagonal, so r2 is 1 at the outer corner of the image. With
  // k1 = -0.1, a point 320 right of and 240 below the centre has r2 = 1 and factor 0.9, and moves
  // to 288 and 216: 40 pixels inwards.
  const double dx = p.x - kCentreX, dy = p.y - kCentreY;
  const double r2 = (dx * dx + dy * dy) / (kHalfDiagonal * kHalfDiagonal);
  return {kCentreX + dx * (1 + k1 * r2), kCentreY + dy * (1 + k1 * r2)};
}

TEST(VirtualCameraFrames_CameraPoint, isTheHomographyFollowedByTheRadialModel) {
  const Homography map = KeystonedView();
  // The fixed seed makes a failure repeatable with the same points.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> sx(0, kScreenW), sy(0, kScreenH);
  for (double k1 : {0.0, -0.05, -0.1, 0.06}) {
    SCOPED_TRACE(k1);
    VirtualCameraOptions options = Noiseless();
    options.lensK1 = k1;
    CVirtualCameraFrames frames(map, kScreenW, kScreenH, options);
    for (int i = 0; i < 200; ++i) {
      const Point2 s{sx(rng), sy(rng)};
      const Point2 want = NaiveDistort(map.Map(s), k1);
      const Point2 got = frames.CameraPoint(s);
      ASSERT_NEAR(got.x, want.x, 1e-9);
      ASSERT_NEAR(got.y, want.y, 1e-9);
    }
  }
}

TEST(VirtualCameraFrames_ScreenPoint, invertsCameraPointBothWays) {
  const Homography map = KeystonedView();
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> sx(0, kScreenW), sy(0, kScreenH);
  // The range covers the full area of the border pixels, half a pixel beyond their centres.
  std::uniform_real_distribution<double> cx(-0.5, 639.5), cy(-0.5, 479.5);
  for (double k1 : {0.0, -0.1, 0.08}) {
    SCOPED_TRACE(k1);
    VirtualCameraOptions options = Noiseless();
    options.lensK1 = k1;
    CVirtualCameraFrames frames(map, kScreenW, kScreenH, options);
    for (int i = 0; i < 500; ++i) {
      const Point2 s{sx(rng), sy(rng)};
      const Point2 c = frames.CameraPoint(s);
      const std::optional<Point2> back = frames.ScreenPoint(c);
      ASSERT_TRUE(back.has_value()) << s.x << "," << s.y;
      ASSERT_NEAR(back->x, s.x, 1e-6);
      ASSERT_NEAR(back->y, s.y, 1e-6);
      EXPECT_TRUE(frames.SeesScreen(c.x, c.y));
    }
    // The opposite direction starts from image points, some of which miss the screen and have no
    // screen point. Both outcomes are counted, so the test cannot pass with one of them hardly
    // tried.
    int seen = 0, unseen = 0;
    for (int i = 0; i < 500; ++i) {
      const Point2 c{cx(rng), cy(rng)};
      const std::optional<Point2> s = frames.ScreenPoint(c);
      if (!s) {
        ++unseen;
        continue;
      }
      ++seen;
      // The screen range is half open: 0 belongs to it, while the width and the height do not.
      ASSERT_TRUE(s->x >= 0 && s->x < kScreenW && s->y >= 0 && s->y < kScreenH);
      const Point2 again = frames.CameraPoint(*s);
      ASSERT_NEAR(again.x, c.x, 1e-6);
      ASSERT_NEAR(again.y, c.y, 1e-6);
    }
    EXPECT_GT(seen, 100);
    EXPECT_GT(unseen, 50);
    EXPECT_FALSE(frames.SeesScreen(0, 0));  // an image corner, outside the screen
  }
}

TEST(VirtualCameraFrames_CameraPoint, barrelDistortionBowsStraightScreenEdgesOutward) {
  ScreenView view;
  view.coverage = 0.8;
  const Homography map = *Homography::FromView(view);
  struct Case {
    double k1;
    double minBow;  // camera pixels, positive away from the image centre
    double maxBow;
  };
  // A homography keeps lines straight, so without a lens term the bow is zero up to rounding. A
  // negative k1 pulls the far corners in more than the nearer edge midpoint, which leaves the
  // midpoint outside the chord; a positive k1 does the reverse.
  const Case cases[] = {{0.0, -1e-9, 1e-9}, {-0.1, 5, 12}, {0.05, -6, -2}};
  struct Edge {
    Point2 a, b;
  };
  const Edge edges[] = {{{0, 0}, {kScreenW, 0}}, {{0, 0}, {0, kScreenH}}};
  for (const Case& k : cases) {
    VirtualCameraOptions options = Noiseless();
    options.lensK1 = k.k1;
    CVirtualCameraFrames frames(map, kScreenW, kScreenH, options);
    for (const Edge& e : edges) {
      SCOPED_TRACE(testing::Message() << k.k1 << " edge to " << e.b.x << "," << e.b.y);
      const Point2 a = frames.CameraPoint(e.a), b = frames.CameraPoint(e.b);
      const Point2 m = frames.CameraPoint({(e.a.x + e.b.x) / 2, (e.a.y + e.b.y) / 2});
      // Signed distance of the midpoint from the chord, oriented away from the centre.
      const double nx = -(b.y - a.y), ny = b.x - a.x, len = std::hypot(nx, ny);
      // Projects the midpoint onto the chord's unit normal. For a chord from (100, 50) to (540,
      // 50) the normal points down, towards the centre, so a midpoint at y = 43 gives -7, and the
      // flip below turns it into an outward bow of 7.
      double bow = ((m.x - a.x) * nx + (m.y - a.y) * ny) / len;
      const double centreSide = ((kCentreX - a.x) * nx + (kCentreY - a.y) * ny) / len;
      if (centreSide > 0) bow = -bow;
      EXPECT_GE(bow, k.minBow);
      EXPECT_LE(bow, k.maxBow);
    }
  }
}

TEST(VirtualCameraFrames_Render, brightPixelsAreExactlyThoseThatSeeTheDistortedScreen) {
  VirtualCameraOptions options = Noiseless();
  options.lensK1 = -0.1;
  CVirtualCameraFrames frames(KeystonedView(), kScreenW, kScreenH, options);
  frames.SetScreen(Uniform(~0u));
  CImageFrameT<unsigned short> frame;
  frames.Render(frame, {}, 0);
  int bright = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      const bool sees = frames.SeesScreen(x, y);
      bright += sees;
      ASSERT_EQ(Luma(frame, x, y), sees ? options.screenWhiteLuma : options.outsideLuma)
          << x << "," << y;
    }
  // A third of the image must be bright, otherwise a frame that never sees the screen would
  // satisfy the loop above.
  EXPECT_GT(bright, 640 * 480 / 3);
}

// The camera point where the screen's step line crosses camera line `line`
// (a row for a vertical step, a column for a horizontal one), by bisection
// along the screen line; empty if it does not cross within the margin.
std::optional<Point2> TrueCrossing(const CVirtualCameraFrames& frames, bool vertical, int at,
                                   double line, double margin) {
  // A vertical step line has a fixed screen x and runs over the screen's height; a horizontal one
  // runs over its width.
  const double length = vertical ? kScreenH : kScreenW;
  auto camera = [&](double t) {
    return frames.CameraPoint(vertical ? Point2{static_cast<double>(at), t}
                                       : Point2{t, static_cast<double>(at)});
  };
  auto across = [&](double t) { return (vertical ? camera(t).y : camera(t).x) - line; };
  double lo = margin, hi = length - margin;
  // Equal signs at both ends mean that the step line stays on one side of the camera line, so
  // there is nothing to bisect.
  if (across(lo) * across(hi) > 0) return std::nullopt;
  // Sixty halvings shrink a range of about 1000 pixels below the resolution of a double.
  for (int i = 0; i < 60; ++i) {
    // Keeps the half whose ends still differ in sign, so the crossing stays between lo and hi.
    const double mid = (lo + hi) / 2;
    (across(lo) * across(mid) <= 0 ? hi : lo) = mid;
  }
  return camera((lo + hi) / 2);
}

TEST(VirtualCameraFrames_Render, aBlurredAreaSampledStepLiesOnItsTrueCameraLine) {
  struct Case {
    const char* name;
    bool vertical;
    int supersample;
    double blur;
    double k1;
    double gamma;
  };
  // A step holds only greys 0 and 255, which gamma leaves at black and white, so gamma matters
  // only in mixed pixels. Averaged as light, a half covered pixel is 0.5 of the way to white;
  // averaging greys before the gamma would give 0.5^2.2 = 0.22 and shift the measured edge.
  const Case cases[] = {
      {"vertical, barrel", true, 3, 0.8, -0.1, 1.0},
      {"horizontal, barrel", false, 3, 0.8, -0.1, 1.0},
      {"vertical, gamma 2.2", true, 3, 0.8, 0.0, 2.2},
      {"horizontal, 4x4, wide blur", false, 4, 1.3, -0.05, 1.8},
  };
  const int at[] = {kScreenW / 2 + 3, kScreenH / 2 - 5};
  constexpr int kWindow = 8;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    VirtualCameraOptions options = Noiseless();
    options.supersample = k.supersample;
    options.blurSigma = k.blur;
    options.lensK1 = k.k1;
    options.projectorGamma = k.gamma;
    CVirtualCameraFrames frames(KeystonedView(), kScreenW, kScreenH, options);
    const int step = at[k.vertical ? 0 : 1];
    frames.SetScreen(Step(k.vertical, step));
    CImageFrameT<unsigned short> frame;
    frames.Render(frame, {}, 0);
    // Luma along a camera line: along a row for a vertical step.
    auto along = [&](int line, int pos) {
      return k.vertical ? Luma(frame, pos, line) : Luma(frame, line, pos);
    };
    const int lines = k.vertical ? 480 : 640, extent = k.vertical ? 640 : 480;
    int measured = 0;
    double worst = 0;
    for (int line = 0; line < lines; ++line) {
      // Staying 16 screen pixels away from the screen's ends keeps the surroundings, which have
      // their own luma, from mixing into the step.
      const std::optional<Point2> truth = TrueCrossing(frames, k.vertical, step, line, 16);
      if (!truth) continue;
      const double t = k.vertical ? truth->x : truth->y;
      const int from = static_cast<int>(std::floor(t)) - kWindow;
      const int to = static_cast<int>(std::floor(t)) + kWindow;
      // The loop below reads one pixel past the window, hence to + 1.
      ASSERT_TRUE(from >= 0 && to + 1 < extent);
      // Centroid of the luma rise between neighbouring pixels.
      double sum = 0, weight = 0;
      for (int p = from; p <= to; ++p) {
        // A rise between p and p + 1 belongs at p + 0.5. Lumas 16, 16, 100, 200, 200 at pixels 10
        // to 14 rise by 84 at 11.5 and 100 at 12.5, so the centroid is 2216 / 184 = 12.04, the
        // edge of a pixel 12 that is 46% white.
        const double rise = along(line, p + 1) - along(line, p);
        sum += rise * (p + 0.5);
        weight += rise;
      }
      // The rises add up to the last luma minus the first, so this proves that the window spans
      // the whole step and that the division is sound.
      ASSERT_GT(weight, 100);
      worst = std::max(worst, std::fabs(sum / weight - t));
      ++measured;
    }
    // Lines without a crossing are skipped, so a minimum number must really have been measured.
    EXPECT_GT(measured, 250);
    EXPECT_LT(worst, 0.1);
  }
}

TEST(VirtualCameraFrames_Render, withoutAreaSamplingOrBlurAStepIsOffByPixelSteps) {
  // The measurement above is sharp enough to see point sampling's staircase,
  // so its tolerance is not met by accident.
  VirtualCameraOptions options = Noiseless();
  CVirtualCameraFrames frames(KeystonedView(), kScreenW, kScreenH, options);
  const int step = kScreenW / 2 + 3;
  frames.SetScreen(Step(true, step));
  CImageFrameT<unsigned short> frame;
  frames.Render(frame, {}, 0);
  double worst = 0;
  for (int row = 0; row < 480; ++row) {
    const std::optional<Point2> truth = TrueCrossing(frames, true, step, row, 16);
    if (!truth) continue;
    const int from = static_cast<int>(std::floor(truth->x)) - 8;
    double sum = 0, weight = 0;
    for (int p = from; p <= from + 16; ++p) {
      const double rise = Luma(frame, p + 1, row) - Luma(frame, p, row);
      sum += rise * (p + 0.5);
      weight += rise;
    }
    // With one sample per pixel the luma jumps between two neighbours and the centroid can only be
    // halfway. A true edge at 100.9 is measured at 100.5, which is 0.4 off.
    worst = std::max(worst, std::fabs(sum / weight - truth->x));
  }
  EXPECT_GT(worst, 0.2);
}

TEST(VirtualCameraFrames_ProjectedLuma, followsTheProjectorGamma) {
  for (double gamma : {1.0, 2.2, 0.5}) {
    SCOPED_TRACE(gamma);
    VirtualCameraOptions options = Noiseless();
    options.projectorGamma = gamma;
    CVirtualCameraFrames frames(FullView(), kScreenW, kScreenH, options);
    EXPECT_EQ(frames.ProjectedLuma(0), options.screenBlackLuma);
    EXPECT_EQ(frames.ProjectedLuma(255), options.screenWhiteLuma);
    for (int g = 1; g < 256; ++g)
      ASSERT_GT(frames.ProjectedLuma(static_cast<uint8_t>(g)),
                frames.ProjectedLuma(static_cast<uint8_t>(g - 1)))
          << g;
    const double span = options.screenWhiteLuma - options.screenBlackLuma;
    for (int g : {40, 100, 200}) {
      SCOPED_TRACE(g);
      // For grey 100, gamma 2.2 gives (100 / 255)^2.2 = 0.128 of the span, while gamma 0.5 gives
      // 0.626.
      const double want = options.screenBlackLuma + span * std::pow(g / 255.0, gamma);
      EXPECT_NEAR(frames.ProjectedLuma(static_cast<uint8_t>(g)), want, 1e-9);
      // A uniform grey screen renders as that light.
      frames.SetScreen(Uniform(0xFF000000u | g << 16 | g << 8 | g));
      CImageFrameT<unsigned short> frame;
      frames.Render(frame, {}, 0);
      // ProjectedLuma keeps fractions, whereas a frame holds whole levels, so the expected value
      // is rounded here.
      EXPECT_EQ(Luma(frame, 320, 240), std::lround(want));
      EXPECT_EQ(Luma(frame, 10, 470), std::lround(want));
    }
  }
}

TEST(VirtualCameraFrames_Render, vignettingDarkensTheCornersByItsFraction) {
  struct Case {
    double vignetting;
    int supersample;
  };
  const Case cases[] = {{0, 1}, {0.3, 1}, {0.6, 3}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.vignetting);
    VirtualCameraOptions options = Noiseless();
    options.vignetting = k.vignetting;
    options.supersample = k.supersample;
    CVirtualCameraFrames frames(FullView(), kScreenW, kScreenH, options);
    frames.SetScreen(Uniform(~0u));
    CImageFrameT<unsigned short> frame;
    frames.Render(frame, {}, 0);
    const double white = options.screenWhiteLuma;
    // Taken at the centre of the corner pixel, not at the image's outer corner, so it is 159440.5
    // / 160000 = 0.9965 instead of 1. Vignetting of 0.3 then leaves 0.701 of white.
    const double cornerR2 =
        (kCentreX * kCentreX + kCentreY * kCentreY) / (kHalfDiagonal * kHalfDiagonal);
    EXPECT_NEAR(Luma(frame, 320, 240), white, 1);
    for (const auto& [x, y] : {std::pair{0, 0}, {639, 0}, {0, 479}, {639, 479}}) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      EXPECT_EQ(Luma(frame, x, y), std::lround(white * (1 - k.vignetting * cornerR2)));
      if (k.vignetting > 0) {
        EXPECT_LT(Luma(frame, x, y), Luma(frame, 320, 240) - 30);
      }
    }
  }
}

VirtualCameraOptions EveryEffect() {
  VirtualCameraOptions options;
  options.noiseAmplitude = 4;
  options.lensK1 = -0.1;
  options.blurSigma = 0.8;
  options.supersample = 3;
  options.projectorGamma = 2.2;
  options.vignetting = 0.25;
  return options;
}

TEST(VirtualCameraFrames_Render, allocatesNothingPerFrameWithEveryEffectOn) {
  CVirtualCameraFrames frames(KeystonedView(), kScreenW, kScreenH, EveryEffect());
  frames.SetScreen(Step(true, 500));
  const std::vector<Point2> pens{{300, 200}, {700, 500}};
  CImageFrameT<unsigned short> frame;
  frames.Render(frame, pens, 0);
  // The count is read after one complete frame, so allocations made while setting up or on first
  // use are not held against the later frames.
  const long before = test::allocationsOnThisThread;
  for (uint32_t n = 1; n < 4; ++n) frames.Render(frame, pens, n, {10, 40, 20});
  EXPECT_EQ(test::allocationsOnThisThread, before);
}

TEST(VirtualCameraFrames_Render, sameInputsGiveTheSameFrameWithEveryEffectOn) {
  CVirtualCameraFrames one(KeystonedView(), kScreenW, kScreenH, EveryEffect());
  CVirtualCameraFrames two(KeystonedView(), kScreenW, kScreenH, EveryEffect());
  one.SetScreen(Step(false, 300));
  two.SetScreen(Step(false, 300));
  const std::vector<Point2> pens{{512, 384}};
  CImageFrameT<unsigned short> a, b, again, next;
  one.Render(a, pens, 5);
  two.Render(b, pens, 5);
  // Repeating frame 5 on the same object shows that a render leaves nothing behind that alters the
  // next; the second object shows that separate instances agree.
  one.Render(again, pens, 5);
  one.Render(next, pens, 6);
  int differing = 0;
  for (int i = 0; i < 640 * 480; ++i) {
    ASSERT_EQ(a.Data()[i], b.Data()[i]) << i;
    ASSERT_EQ(a.Data()[i], again.Data()[i]) << i;
    differing += a.Data()[i] != next.Data()[i];
  }
  EXPECT_GT(differing, 640 * 480 / 2);  // the noise still follows the frame number
}

TEST(VirtualCameraFrames_Render, aPenSpotIsCentredOnItsDistortedCameraPoint) {
  VirtualCameraOptions options = Noiseless();
  options.lensK1 = -0.1;
  CVirtualCameraFrames frames(KeystonedView(), kScreenW, kScreenH, options);
  // On a black screen the pen spot is what rises above the black level, so the luma excess can
  // serve as the weight of a centroid.
  frames.SetScreen(Uniform(0xFF000000));
  CImageFrameT<unsigned short> frame;
  for (const Point2 pen : {Point2{40.5, 30.25}, Point2{1000.2, 740.9}, Point2{512, 384}}) {
    SCOPED_TRACE(testing::Message() << pen.x << "," << pen.y);
    frames.Render(frame, {pen}, 0);
    const Point2 cam = frames.CameraPoint(pen);
    double sx = 0, sy = 0, sw = 0;
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) {
        const double w = Luma(frame, x, y) - options.screenBlackLuma;
        // The 10 pixel radius keeps brighter areas elsewhere in the frame out of the centroid.
        if (w <= 0 || std::hypot(x - cam.x, y - cam.y) > 10) continue;
        sx += w * x;
        sy += w * y;
        sw += w;
      }
    ASSERT_GT(sw, 0);
    // The tolerance is far below the lens shift: 250 pixels from the centre, k1 = -0.1 moves a
    // point by almost 10 pixels, so a spot drawn without distortion would fail there.
    EXPECT_NEAR(sx / sw, cam.x, 0.3);
    EXPECT_NEAR(sy / sw, cam.y, 0.3);
  }
}

}  // namespace
}  // namespace lumeno::sim
