// What the virtual camera sees: the screen content warped through the
// screen-to-camera homography onto a dim background, scripted pen spots,
// sensor noise from a fixed seed, and an exposure that follows the camera's
// brightness, contrast and gain. Output is YUY2 (luma low byte, chroma 0x80).
#pragma once

#include <cstdint>
#include <vector>

#include "Homography.h"
#include "Vistrel.h"
#include "platform/surface.h"

namespace lumeno::sim {

// Control values in the camera's own units; the defaults leave luma as it is.
struct CameraExposure {
  int32_t brightness = 0;  // -64 ... 64
  int32_t contrast = 32;   // 0 ... 95
  int32_t gain = 0;        // 0 ... 100
};

inline constexpr int32_t kExposureContrastUnit = 32;      // contrast giving factor 1
inline constexpr double kExposureGainPerUnit = 1.0 / 50;  // gain 50 doubles the signal

// The exposure model, in luma:
//   out = clamp(clamp((in - 128) * contrast / 32 + 128 + brightness) * (1 + gain / 50))
// each clamp to 0 ... 255, rounded to the nearest integer.
uint8_t ExposeLuma(int in, const CameraExposure& exposure);

struct VirtualCameraOptions {
  int cameraWidth = 640;
  int cameraHeight = 480;
  uint8_t outsideLuma = 16;       // where the camera sees no screen
  uint8_t screenBlackLuma = 30;   // black screen content
  uint8_t screenWhiteLuma = 180;  // white screen content, under the pen threshold
  uint8_t noiseAmplitude = 3;     // uniform noise of +-amplitude before the exposure
  uint32_t seed = 1;
  double penRadius = 3.0;  // camera pixels
  uint8_t penLuma = 250;   // a pen's light before the exposure
};

class CVirtualCameraFrames {
 public:
  // screenToCamera maps the screenWidth x screenHeight screen (corners at 0
  // and at the size) into the camera image. A screen image of another size
  // is stretched over the same area.
  CVirtualCameraFrames(const Homography& screenToCamera, int screenWidth, int screenHeight,
                       const VirtualCameraOptions& options = {});

  // The screen content from now on, as luma (0.299 R + 0.587 G + 0.114 B).
  // Reuses memory while the size is unchanged.
  void SetScreen(const platform::ScreenImage& screen);
  // The same from a grey image with rows stride bytes apart.
  void SetScreenLuma(const uint8_t* luma, int width, int height, int stride);

  // Sizes frame to the camera and draws screen, pens (screen points), noise
  // varied by frameNumber, then the exposure. The same inputs give the same
  // frame. Allocates nothing once frame has the camera's size and no pen
  // list grows.
  void Render(CImageFrameT<unsigned short>& frame, const std::vector<Point2>& pens,
              uint32_t frameNumber, const CameraExposure& exposure = {}) const;

  // The camera point of a screen point.
  Point2 CameraPoint(Point2 screen) const { return map_.Map(screen); }
  const VirtualCameraOptions& Options() const { return options_; }

 private:
  void BuildSampleMap();
  void DrawScene(CImageFrameT<unsigned short>& frame, uint32_t frameNumber) const;

  Homography map_;
  int screenWidth_;
  int screenHeight_;
  VirtualCameraOptions options_;
  // Per camera pixel: where it looks on the screen, as fractions of the
  // screen's width and height; negative when outside.
  std::vector<float> sampleU_;
  std::vector<float> sampleV_;
  std::vector<uint8_t> screenLuma_;
  int lumaWidth_ = 0;
  int lumaHeight_ = 0;
};

}  // namespace lumeno::sim
