/*
 * Checks the renderer that draws pen spots as seen by a camera: screen points go through a
 * Homography and become discs on a flat or noisy background. The tests render into a frame and
 * measure it: centroid and total light for accuracy, single pixels for brightness and noise, and
 * whole frames for repeatability. Further cases cover clipping, pens that cannot be mapped and
 * camera sizes without pixels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "PenScene.h"

namespace lumeno::sim {
namespace {

// These must equal the default camera size in PenSceneOptions, because pixels are indexed with
// them directly.
constexpr int kW = 640;
constexpr int kH = 480;

// The optional is dereferenced unchecked, so the values here must describe a view that FromView
// accepts.
Homography KeystonedView() {
  ScreenView v;
  v.keystone = 0.2;
  v.rotationDeg = 6;
  v.coverage = 0.85;
  v.offsetX = -15;
  v.offsetY = 10;
  return *Homography::FromView(v);
}

int Luma(const CImageFrameT<unsigned short>& f, int x, int y) {
  return f.Data()[static_cast<size_t>(y) * f.Width() + x] & 0xFF;
}

struct Centroid {
  double x, y, weight;
};

// Luma above the flat background, weighted over the whole frame.
Centroid LumaCentroid(const CImageFrameT<unsigned short>& f, int background) {
  double sx = 0, sy = 0, sw = 0;
  for (int y = 0; y < f.Height(); ++y)
    for (int x = 0; x < f.Width(); ++x) {
      const double w = Luma(f, x, y) - background;
      sx += w * x;
      sy += w * y;
      sw += w;
    }
  // With no light above the background this divides by zero, so callers check weight before they
  // use x and y.
  return {sx / sw, sy / sw, sw};
}

bool SameFrames(const CImageFrameT<unsigned short>& a, const CImageFrameT<unsigned short>& b) {
  return a.Count() == b.Count() &&
         std::memcmp(a.Data(), b.Data(), sizeof(unsigned short) * a.Count()) == 0;
}

TEST(PenScene_Render, spotCentroidIsTheMappedScreenPoint) {
  const Homography map = KeystonedView();
  PenSceneOptions options;
  // The background must be exact: even a small offset, summed over 640 * 480 pixels, would pull
  // the centroid towards the image centre.
  options.noiseAmplitude = 0;
  options.backgroundLuma = 30;
  const PenScene scene(map, options);
  struct Case {
    Point2 screen;
    double radius;
  };
  // Centres between pixels and radii down to 1.0 test the blending at the rim. A disc of fully lit
  // or unlit pixels would not place its centroid to 0.1 pixel or match the area to 5 percent.
  const Case cases[] = {
      {{512, 384}, 3.0},     {{100.3, 50.7}, 1.5},  {{1000, 700}, 2.25},
      {{333.3, 666.6}, 5.0}, {{700.1, 200.9}, 8.7}, {{20, 740}, 1.0},
  };
  CImageFrameT<unsigned short> frame;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.screen.x << "," << c.screen.y << " r=" << c.radius);
    scene.Render(frame, {Pen{c.screen, c.radius, 230}});
    const Point2 expected = map.Map(c.screen);
    const Centroid got = LumaCentroid(frame, options.backgroundLuma);
    ASSERT_GT(got.weight, 0);
    EXPECT_NEAR(got.x, expected.x, 0.1);
    EXPECT_NEAR(got.y, expected.y, 0.1);
    // The spot's total light is its area times its contrast, to a few percent.
    const double area = std::numbers::pi * c.radius * c.radius;
    // The contrast is 230 - 30 = 200 per fully covered pixel.
    EXPECT_NEAR(got.weight / (200.0 * area), 1.0, 0.05);
  }
}

TEST(PenScene_Render, drawsBrightnessOnADimNoisyBackground) {
  const Homography map = KeystonedView();
  PenSceneOptions options;  // background 40 +- 12
  const PenScene scene(map, options);
  const Pen pens[] = {{{300, 300}, 4.0, 250}, {{800, 500}, 6.0, 180}};
  CImageFrameT<unsigned short> frame;
  scene.Render(frame, {pens[0], pens[1]});
  ASSERT_EQ(frame.Width(), kW);
  ASSERT_EQ(frame.Height(), kH);
  int inside = 0, outside = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const unsigned short p = frame.Data()[y * kW + x];
      ASSERT_EQ(p >> 8, 0x80) << x << "," << y;
      bool covered = false, near = false;
      for (const Pen& pen : pens) {
        const Point2 c = map.Map(pen.screen);
        const double d = std::hypot(x - c.x, y - c.y);
        // Half a pixel's diagonal is about 0.71. A pixel centre more than 0.75 inside the rim is
        // therefore fully covered, and one more than 0.75 outside is untouched. Pixels in between
        // are partly covered, and their value is not checked.
        if (d + 0.75 < pen.radius) {
          covered = true;
          EXPECT_EQ(p & 0xFF, pen.brightness) << x << "," << y;
        }
        near = near || d < pen.radius + 0.75;
      }
      if (covered) ++inside;
      if (!near) {
        ++outside;
        EXPECT_LE(std::abs((p & 0xFF) - 40), 12) << x << "," << y;
      }
    }
  EXPECT_GT(inside, 50);
  // The two pens with their margins take about pi * (4.75^2 + 6.75^2) = 214 pixels, below the 300
  // allowed.
  EXPECT_GT(outside, kW * kH - 300);
}

TEST(PenScene_Render, seedsRepeatFramesExactly) {
  const Homography map = KeystonedView();
  PenSceneOptions a;
  a.seed = 11;
  PenSceneOptions b = a;
  b.seed = 12;
  const std::vector<Pen> pens{{{400, 400}, 3.5, 240}};
  CImageFrameT<unsigned short> f1, f2, f3, f4;
  // The last argument is the frame number: f2 repeats f1, f3 differs only in seed and f4 only in
  // frame number.
  PenScene(map, a).Render(f1, pens, 5);
  PenScene(map, a).Render(f2, pens, 5);
  PenScene(map, b).Render(f3, pens, 5);
  PenScene(map, a).Render(f4, pens, 6);
  EXPECT_TRUE(SameFrames(f1, f2));
  EXPECT_FALSE(SameFrames(f1, f3));
  EXPECT_FALSE(SameFrames(f1, f4));
  // Rendering again into a used frame gives the same frame, not a blend.
  PenScene(map, b).Render(f3, pens, 5);
  PenScene(map, a).Render(f3, pens, 5);
  EXPECT_TRUE(SameFrames(f1, f3));
}

TEST(PenScene_Render, reusesTheFrameOfTheSameSize) {
  const PenScene scene(KeystonedView());
  CImageFrameT<unsigned short> frame;
  scene.Render(frame, {});
  // The same pointer after later renders shows that the pixel buffer is reused and not allocated
  // again for each frame.
  const unsigned short* data = frame.Data();
  for (uint32_t n = 1; n < 5; ++n) {
    scene.Render(frame, {Pen{{100.0 * n, 90.0 * n}, 2.0 + n, 250}}, n);
    EXPECT_EQ(frame.Data(), data);
  }
}

// Pens off the image: only the pixels inside it change, and only near the pen.
TEST(PenScene_Render, clipsPensAtAndBeyondTheImage) {
  // Identity map: screen points are camera points.
  PenSceneOptions options;
  options.noiseAmplitude = 0;
  const PenScene scene(Homography{}, options);
  struct Case {
    const char* name;
    Pen pen;
    int litPixels;  // at least this many pixels lit, -1: exactly none
  };
  // The row just outside the right edge has its nearest rim at 643 - 2.5 = 640.5, while the last
  // pixel centre is at 639, so nothing may light. The huge and non-finite rows must light nothing
  // either, although their extents fit no integer pixel range.
  const Case cases[] = {
      {"left edge", {{-2, 240}, 5, 250}, 20},
      {"top-left corner", {{0.5, 0.5}, 4, 250}, 10},
      {"bottom-right corner", {{kW - 0.5, kH - 0.5}, 6, 250}, 20},
      {"just outside right", {{kW + 3, 100}, 2.5, 250}, -1},
      {"far outside", {{-1e6, 3e7}, 10, 250}, -1},
      {"huge coordinates", {{1e300, -1e300}, 1e300, 250}, -1},
      {"not a number", {{NAN, 10}, 5, 250}, -1},
      {"infinite radius", {{10, 10}, INFINITY, 250}, -1},
      {"zero radius", {{10, 10}, 0, 250}, -1},
      {"covers the image", {{320, 240}, 2000, 250}, kW * kH},
  };
  CImageFrameT<unsigned short> empty, frame;
  // A frame without pens is the reference; a pixel counts as lit when it differs from it.
  scene.Render(empty, {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scene.Render(frame, {c.pen});
    ASSERT_EQ(frame.Count(), kW * kH);
    int lit = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        if (Luma(frame, x, y) == Luma(empty, x, y)) continue;
        ++lit;
        // A changed pixel must overlap the disc, so its centre is at most half a pixel diagonal,
        // about 0.71, beyond the radius.
        EXPECT_LT(std::hypot(x - c.pen.screen.x, y - c.pen.screen.y), c.pen.radius + 0.71);
      }
    if (c.litPixels < 0)
      EXPECT_EQ(lit, 0);
    else
      EXPECT_GE(lit, c.litPixels);
  }
}

// A pen behind the camera's vanishing line maps nowhere sensible; it is dropped.
TEST(PenScene_Render, dropsPensOnTheVanishingLine) {
  const Homography map = KeystonedView();
  const auto& m = map.Matrix();
  ASSERT_NE(m[7], 0.0);
  // Solves m6 * x + m7 * y + 1 = 0 for y at x = 0, where the divisor of the map vanishes.
  const Point2 vanishing{0, -(1.0 + m[6] * 0) / m[7]};
  PenSceneOptions options;
  options.noiseAmplitude = 0;
  const PenScene scene(map, options);
  CImageFrameT<unsigned short> empty, frame;
  scene.Render(empty, {});
  scene.Render(frame, {Pen{vanishing, 5, 250}});
  EXPECT_TRUE(SameFrames(empty, frame));
}

TEST(PenScene_Render, emptyCameraSizeGivesAnEmptyFrame) {
  // Both sides negative gives a positive product, so checking only the pixel count would not catch
  // that pair.
  for (const auto& [w, h] : {std::pair{0, 480}, std::pair{-640, -480}, std::pair{640, -1}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    PenSceneOptions options;
    options.cameraWidth = w;
    options.cameraHeight = h;
    CImageFrameT<unsigned short> frame;
    // The frame starts with pixels, so a Render that returned without touching it would fail the
    // count below.
    frame.Create(kW, kH, 2);
    PenScene(Homography{}, options).Render(frame, {Pen{{5, 5}, 3, 250}});
    EXPECT_EQ(frame.Count(), 0);
  }
}

}  // namespace
}  // namespace lumeno::sim
