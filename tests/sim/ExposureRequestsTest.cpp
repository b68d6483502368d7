/*
 * Checks how numbered camera requests change brightness and contrast. The first two tests apply
 * single requests to an ExposureRequestModel and read its exposure back. The last one closes the
 * loop: it renders synthetic frames with the model's current exposure, measures their mean luma
 * and sends the error back as the next request. The model carries its state from one request to
 * the next, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "ExposureRequests.h"

namespace lumeno::sim {
namespace {

TEST(ExposureRequests_ApplyCameraRequest, changesTheExposureAsDocumented) {
  struct Case {
    const char* name;
    CameraExposure start;
    int request;
    uint8_t argument;
    CameraExposure want;
    int result;
  };
  // A brightness argument is twice the change wanted: 9 gives 5 after rounding up, and 30 gives
  // 15, so 10 becomes -5. Argument 0 still moves by the minimum step of 1, and brightness stays
  // within -64 to 64. A contrast argument of 0 to 255 is scaled to 0 to 95: 170 * 95 / 255 = 63.3,
  // wanted 63.
  const Case cases[] = {
      {"brighter by the minimum step", {0, 32, 0}, 4, 0, {1, 32, 0}, 1},
      {"brighter by half the difference, rounded up", {0, 32, 0}, 4, 9, {5, 32, 0}, 1},
      {"brighter stops at the top", {60, 32, 0}, 4, 40, {64, 32, 0}, 1},
      {"brighter at the top stays", {64, 32, 0}, 4, 255, {64, 32, 0}, 1},
      {"darker by half the difference", {10, 32, 7}, 5, 30, {-5, 32, 7}, 1},
      {"darker stops at the bottom", {-50, 32, 0}, 5, 255, {-64, 32, 0}, 1},
      {"contrast back to the default", {3, 80, 5}, 7, 0, {3, 32, 5}, 1},
      {"contrast from the argument", {3, 32, 5}, 8, 170, {3, 63, 5}, 1},
      {"contrast argument at the ends", {0, 32, 0}, 8, 255, {0, 95, 0}, 1},
      {"contrast argument zero", {0, 32, 0}, 8, 0, {0, 0, 0}, 1},
      {"other request ignored", {3, 40, 5}, 6, 100, {3, 40, 5}, 0},
      {"request 1 ignored", {3, 40, 5}, 1, 100, {3, 40, 5}, 0},
      {"negative request ignored", {3, 40, 5}, -4, 100, {3, 40, 5}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ExposureRequestModel model;
    model.exposure = k.start;
    EXPECT_EQ(ApplyCameraRequest(model, k.request, k.argument), k.result);
    EXPECT_EQ(model.exposure.brightness, k.want.brightness);
    EXPECT_EQ(model.exposure.contrast, k.want.contrast);
    // Rows that start with a gain other than zero show that no request here touches it.
    EXPECT_EQ(model.exposure.gain, k.want.gain);
  }
}

TEST(ExposureRequests_ApplyCameraRequest, defaultContrastAndStepAreTheModels) {
  ExposureRequestModel model;
  model.defaultContrast = 120;  // beyond the camera's range: clamped
  model.brightnessStep = 6;
  model.exposure.contrast = 10;
  ApplyCameraRequest(model, kRequestDefaultContrast, 0);
  EXPECT_EQ(model.exposure.contrast, 95);
  ApplyCameraRequest(model, kRequestBrighter, 4);  // the minimum step wins over 2
  EXPECT_EQ(model.exposure.brightness, 6);
  // Brightness carries over from the request before: 6 - 20 / 2 = -4.
  ApplyCameraRequest(model, kRequestDarker, 20);  // half the difference wins over 6
  EXPECT_EQ(model.exposure.brightness, -4);
}

// Luma is the low byte of each 16-bit pixel, so the high byte is masked off before summing. The
// frame must not be empty, or the result is 0 / 0.
double MeanLuma(const CImageFrameT<unsigned short>& f) {
  double sum = 0;
  for (int i = 0; i < f.Width() * f.Height(); ++i) sum += f.Data()[i] & 0xFF;
  return sum / (f.Width() * f.Height());
}

TEST(ExposureRequests_ApplyCameraRequest, aBrightnessLoopSettlesOnItsTarget) {
  // The loop automatic calibration runs: measure the mean, ask for brighter
  // or darker by the difference, repeat.
  ScreenView view;
  // The screen overfills the image, so no pixel from outside it, which shows no screen content,
  // enters the mean.
  view.coverage = 1.5;
  VirtualCameraOptions options;
  options.noiseAmplitude = 3;
  CVirtualCameraFrames frames(*Homography::FromView(view), 1024, 768, options);
  platform::ScreenImage grey;
  grey.width = 64;
  grey.height = 48;
  grey.pixels.assign(64 * 48, 0xFF646464);
  frames.SetScreen(grey);
  struct Case {
    int target;
    CameraExposure start;
    double tolerance;
  };
  // Gain multiplies the luma after brightness is added, so at high gain one brightness step moves
  // the mean by more than one. Those rows need the wider tolerance.
  const Case cases[] = {
      {128, {-64, 32, 0}, 1},  {60, {64, 32, 0}, 1}, {128, {-64, 32, 100}, 3},
      {200, {64, 32, 100}, 3}, {90, {0, 20, 40}, 2},
  };
  CImageFrameT<unsigned short> frame;
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.target << " gain " << k.start.gain);
    ExposureRequestModel model;
    model.exposure = k.start;
    double error = 255;
    for (uint32_t n = 0; n < 30; ++n) {
      frames.Render(frame, {}, n, model.exposure);
      const int difference = k.target - static_cast<int>(std::lround(MeanLuma(frame)));
      error = std::abs(difference);
      // The first 20 rounds are for settling; after that every frame must stay within the
      // tolerance, which also catches a loop that swings around its target.
      if (n >= 20) {
        EXPECT_LE(error, k.tolerance) << "frame " << n;
      }
      // A zero difference must send nothing: argument 0 would still move brightness by the minimum
      // step and push the loop off its target.
      if (difference == 0) continue;
      ApplyCameraRequest(model, difference > 0 ? kRequestBrighter : kRequestDarker,
                         static_cast<uint8_t>(std::min(std::abs(difference), 255)));
    }
  }
}

}  // namespace
}  // namespace lumeno::sim
