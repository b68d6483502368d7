/*
 * Checks the synthetic camera that shows a screen image through a projective map. SetScreen stores
 * the content, and Render then samples it for each camera pixel, adds pen spots, applies the
 * exposure and puts noise on top. The tests predict pixels independently, by mapping camera pixels
 * back with the inverse map or by computing the exposure formula, and compare them with the frame.
 * SetScreen has to come before Render for its content to show; without it the screen area is
 * black.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "VirtualCameraFrames.h"

namespace lumeno::sim {
namespace {

constexpr int kScreenW = 1024;
constexpr int kScreenH = 768;

// The optional is dereferenced unchecked, so these values must stay within what FromView accepts.
Homography KeystonedView() {
  ScreenView v;
  v.keystone = 0.15;
  v.rotationDeg = 5;
  v.coverage = 0.8;
  v.offsetX = -12;
  v.offsetY = 8;
  return *Homography::FromView(v);
}

int Luma(const CImageFrameT<unsigned short>& f, int x, int y) {
  return f.Data()[static_cast<size_t>(y) * f.Width() + x] & 0xFF;
}

platform::ScreenImage Uniform(uint32_t pixel, int w = kScreenW, int h = kScreenH) {
  platform::ScreenImage image;
  image.width = w;
  image.height = h;
  image.pixels.assign(static_cast<size_t>(w) * h, pixel);
  return image;
}

// Without noise, pixels can be compared with exact luma values.
VirtualCameraOptions Noiseless() {
  VirtualCameraOptions o;
  o.noiseAmplitude = 0;
  return o;
}

double MeanLuma(const CImageFrameT<unsigned short>& f) {
  double sum = 0;
  for (int y = 0; y < f.Height(); ++y)
    for (int x = 0; x < f.Width(); ++x) sum += Luma(f, x, y);
  return sum / (static_cast<double>(f.Width()) * f.Height());
}

TEST(VirtualCameraFrames_Render, aWhiteScreenIsABrightQuadrilateralAtTheMappedCorners) {
  const Homography map = KeystonedView();
  const VirtualCameraOptions options = Noiseless();
  CVirtualCameraFrames frames(map, kScreenW, kScreenH, options);
  frames.SetScreen(Uniform(0xFFFFFFFF));
  CImageFrameT<unsigned short> frame;
  frames.Render(frame, {}, 0);
  ASSERT_EQ(frame.Width(), 640);
  ASSERT_EQ(frame.Height(), 480);
  // Bright pixels: exactly those whose centre maps back into the screen.
  const Homography back = *map.Inverse();
  int bright = 0;
  double minX = 1e9, maxX = -1e9;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      const int l = Luma(frame, x, y);
      // Only two values may occur, so the screen border must be hard, with no blended pixels along
      // it.
      ASSERT_TRUE(l == options.screenWhiteLuma || l == options.outsideLuma) << x << "," << y;
      if (l != options.screenWhiteLuma) continue;
      ++bright;
      minX = std::min(minX, static_cast<double>(x));
      maxX = std::max(maxX, static_cast<double>(x));
      const Point2 s = back.Map({static_cast<double>(x), static_cast<double>(y)});
      // The range is half open: a point at x = 1024 is already outside the screen.
      EXPECT_TRUE(s.x >= 0 && s.x < kScreenW && s.y >= 0 && s.y < kScreenH);
    }
  // The loop above only shows that bright pixels lie inside the screen, which a nearly dark frame
  // would pass too. This count and the corner search below make sure that the area is filled.
  EXPECT_GT(bright, 640 * 480 / 3);
  // Each mapped screen corner has a bright pixel within one pixel of it.
  const std::array<Point2, 4> corners{Point2{0, 0}, Point2{kScreenW, 0}, Point2{kScreenW, kScreenH},
                                      Point2{0, kScreenH}};
  for (const Point2& c : corners) {
    const Point2 cam = map.Map(c);
    SCOPED_TRACE(testing::Message() << cam.x << "," << cam.y);
    // A mapped corner falls between pixels, and three of the four lie on the excluded edge of the
    // screen, so the search takes the nearest bright pixel instead of an exact one.
    double nearest = 1e9;
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x)
        if (Luma(frame, x, y) == options.screenWhiteLuma)
          nearest = std::min(nearest, std::hypot(x - cam.x, y - cam.y));
    EXPECT_LE(nearest, 1.0);
  }
}

TEST(VirtualCameraFrames_Render, screenContentIsSampledThroughTheMap) {
  // Left half black, right half white: a camera pixel is bright where it sees
  // the right half, away from the seam.
  platform::ScreenImage image = Uniform(0xFF000000);
  for (int y = 0; y < kScreenH; ++y)
    for (int x = kScreenW / 2; x < kScreenW; ++x) image.pixels[y * kScreenW + x] = 0xFFFFFFFF;
  const Homography map = KeystonedView();
  const VirtualCameraOptions options = Noiseless();
  CVirtualCameraFrames frames(map, kScreenW, kScreenH, options);
  frames.SetScreen(image);
  CImageFrameT<unsigned short> frame;
  frames.Render(frame, {}, 0);
  const Homography back = *map.Inverse();
  for (int y = 0; y < 480; y += 7)
    for (int x = 0; x < 640; x += 7) {
      const Point2 s = back.Map({static_cast<double>(x), static_cast<double>(y)});
      if (!(s.x >= 0 && s.x < kScreenW && s.y >= 0 && s.y < kScreenH)) continue;
      // Close to the seam a small rounding difference can pick the other half, so two screen
      // pixels on either side are left out.
      if (std::fabs(s.x - kScreenW / 2) < 2) continue;
      const int want = s.x > kScreenW / 2 ? options.screenWhiteLuma : options.screenBlackLuma;
      EXPECT_EQ(Luma(frame, x, y), want) << x << "," << y;
    }
}

TEST(VirtualCameraFrames_Render, aPenSpotIsCentredOnItsCameraPoint) {
  const Homography map = KeystonedView();
  const VirtualCameraOptions options = Noiseless();
  CVirtualCameraFrames frames(map, kScreenW, kScreenH, options);
  // On a black screen the spot is the only light within the screen area, which lets its centroid
  // be measured.
  frames.SetScreen(Uniform(0xFF000000));
  const Point2 pens[] = {{300.3, 200.7}, {811.9, 640.2}, {512, 384}, {40.5, 700.25}};
  CImageFrameT<unsigned short> frame;
  for (const Point2& pen : pens) {
    SCOPED_TRACE(testing::Message() << pen.x << "," << pen.y);
    frames.Render(frame, {pen}, 0);
    const Point2 cam = frames.CameraPoint(pen);
    double sx = 0, sy = 0, sw = 0;
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) {
        const double w = Luma(frame, x, y) - options.screenBlackLuma;
        // A pixel darker than screen black would get a negative weight and push the centroid away
        // from it, so such pixels are left out.
        if (w <= 0) continue;
        sx += w * x;
        sy += w * y;
        sw += w;
      }
    ASSERT_GT(sw, 0);
    EXPECT_NEAR(sx / sw, cam.x, 0.3);
    EXPECT_NEAR(sy / sw, cam.y, 0.3);
  }
}

TEST(VirtualCameraFrames_Render, exposureMovesTheMeanAsTheModelSays) {
  // A mid-grey screen filling the whole image: every pixel has one luma, so
  // the mean is the model applied to it.
  ScreenView view;
  view.coverage = 1.5;
  const Homography map = *Homography::FromView(view);
  VirtualCameraOptions options = Noiseless();
  CVirtualCameraFrames frames(map, kScreenW, kScreenH, options);
  frames.SetScreen(Uniform(0xFF808080));
  // The luma before exposure: grey 128 placed linearly between the black and white luma and
  // rounded to a whole number.
  const int in = options.screenBlackLuma +
                 static_cast<int>(std::lround(
                     128 * (options.screenWhiteLuma - options.screenBlackLuma) / 255.0));
  struct Case {
    CameraExposure exposure;
    double expected;
  };
  // Contrast scales the distance from 128, so the expected values are built from this difference.
  const double c = in - 128.0;
  // The expected value is ((in - 128) * contrast / 32 + 128 + brightness) * (1 + gain / 50), held
  // to 0 to 255. For the row {10, 16, 25} an input of 100 would give -28 * 0.5 + 138 = 124, times
  // 1.5 = 186. Contrast 0 flattens everything to 128, whatever the input.
  const Case cases[] = {
      {{0, 32, 0}, static_cast<double>(in)},
      {{40, 32, 0}, in + 40.0},
      {{-64, 32, 0}, in - 64.0},
      {{0, 64, 0}, std::clamp(c * 2 + 128, 0.0, 255.0)},
      {{0, 0, 0}, 128},
      {{0, 32, 50}, std::min(in * 2.0, 255.0)},
      {{10, 16, 25}, std::min((c * 0.5 + 138) * 1.5, 255.0)},
      {{64, 95, 100}, 255},
  };
  CImageFrameT<unsigned short> frame;
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message()
                 << k.exposure.brightness << " " << k.exposure.contrast << " " << k.exposure.gain);
    frames.Render(frame, {}, 0, k.exposure);
    // Each pixel holds the same whole number, so the mean equals the rounded value and the
    // tolerance covers only floating-point error.
    EXPECT_NEAR(MeanLuma(frame), std::round(k.expected), 1e-9);
    // Rendered frames and the single-value function are held to the same number, so the two cannot
    // drift apart unnoticed.
    EXPECT_EQ(ExposeLuma(in, k.exposure), std::round(k.expected));
  }
}

TEST(VirtualCameraFrames_ExposeLuma, isMonotonicInEachControl) {
  for (int in = 0; in < 256; in += 5) {
    SCOPED_TRACE(in);
    // The loop ends at 63 because b + 1 reaches the top value 64. Equal results are allowed, since
    // rounding and the limits at 0 and 255 can map neighbouring settings to the same luma.
    for (int b = -64; b < 64; ++b)
      EXPECT_LE(ExposeLuma(in, {b, 32, 0}), ExposeLuma(in, {b + 1, 32, 0}));
    for (int g = 0; g < 100; ++g)
      EXPECT_LE(ExposeLuma(in, {0, 32, g}), ExposeLuma(in, {0, 32, g + 1}));
    // The default exposure must leave the luma unchanged.
    EXPECT_EQ(ExposeLuma(in, {}), in);
  }
}

TEST(VirtualCameraFrames_Render, noiseIsFixedBySeedAndVariesByFrame) {
  const Homography map = KeystonedView();
  VirtualCameraOptions options;
  options.noiseAmplitude = 6;
  CVirtualCameraFrames frames(map, kScreenW, kScreenH, options);
  CImageFrameT<unsigned short> a, b, c;
  // The last argument is the frame number: a and b share it and must match pixel by pixel, while c
  // uses the next one and must differ.
  frames.Render(a, {}, 3);
  frames.Render(b, {}, 3);
  frames.Render(c, {}, 4);
  int differing = 0, outOfBand = 0;
  for (int i = 0; i < 640 * 480; ++i) {
    EXPECT_EQ(a.Data()[i], b.Data()[i]);
    if (a.Data()[i] != c.Data()[i]) ++differing;
    const int l = a.Data()[i] & 0xFF;
    // No screen set: the screen shows black content.
    const int base = l < options.outsideLuma + 7 && l > options.outsideLuma - 7
                         ? options.outsideLuma
                         : options.screenBlackLuma;
    // The base is guessed from the pixel itself: within 6 of the outside luma it counts as
    // outside, otherwise as black screen. The 7 in the strict comparisons is the amplitude 6 plus
    // one, so both have to change together.
    if (std::abs(l - base) > options.noiseAmplitude) ++outOfBand;
    EXPECT_EQ(a.Data()[i] >> 8, 0x80);
  }
  // Noise from -6 to 6 leaves few pixels equal by chance, so half the frame is a loose lower
  // bound.
  EXPECT_GT(differing, 640 * 480 / 2);
  EXPECT_EQ(outOfBand, 0);
}

TEST(VirtualCameraFrames_SetScreen, aScreenOfAnotherSizeIsStretchedOverTheSameArea) {
  const Homography map = KeystonedView();
  const VirtualCameraOptions options = Noiseless();
  CVirtualCameraFrames large(map, kScreenW, kScreenH, options);
  CVirtualCameraFrames small(map, kScreenW, kScreenH, options);
  large.SetScreen(Uniform(0xFFFFFFFF));
  // The constructor's screen size fixes the area covered; the size of the image only sets how
  // finely it is sampled. Both images are plain white, so the frames must match exactly.
  small.SetScreen(Uniform(0xFFFFFFFF, 64, 48));
  CImageFrameT<unsigned short> a, b;
  large.Render(a, {}, 0);
  small.Render(b, {}, 0);
  for (int i = 0; i < 640 * 480; ++i) ASSERT_EQ(a.Data()[i], b.Data()[i]) << i;
  // A truncated image is refused: the screen shows black.
  platform::ScreenImage broken = Uniform(0xFFFFFFFF);
  // Width and height still claim 1024 x 768 while only ten pixels remain, so sampling this image
  // would read past its end.
  broken.pixels.resize(10);
  // This object showed white before, so black afterwards proves that a refused image also clears
  // the earlier content instead of leaving it in place.
  small.SetScreen(broken);
  small.Render(b, {}, 0);
  // The middle of the camera image lies well inside the screen area, so it shows screen content
  // and not the outside luma.
  EXPECT_EQ(Luma(b, 320, 240), options.screenBlackLuma);
}

}  // namespace
}  // namespace lumeno::sim
