// What the virtual camera sees: the screen content, shown through the
// projector's grey response, warped through the screen-to-camera homography
// and a radial lens distortion onto a dim background, area-averaged over each
// camera pixel, blurred, darkened towards the corners, scripted pen spots,
// sensor noise from a fixed seed, and an exposure that follows the camera's
// brightness, contrast and gain. Output is YUY2 (luma low byte, chroma 0x80).
//
// Camera coordinates put pixel x's centre at x. The lens model works about
// the image centre c = ((w - 1) / 2, (h - 1) / 2) with radii normalised by the
// half-diagonal R = hypot(w, h) / 2: an undistorted point p_u (where the
// homography puts a screen point) is seen at
//   p_d = c + (p_u - c) (1 + k1 r^2),   r = |p_u - c| / R
// (k1 < 0: barrel). Vignetting scales the light by 1 - vignetting * r^2,
// r = |p - c| / R, so the corners lose about the given fraction.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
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
  double penRadius = 3.0;       // camera pixels
  uint8_t penLuma = 250;        // a pen's light before the exposure
  double lensK1 = 0;            // radial distortion, see above; about -0.1 is a strong barrel
  double blurSigma = 0;         // Gaussian blur of the optical image, camera pixels (0.8 typical)
  int supersample = 1;          // samples per camera pixel side, 1 ... 5
  double projectorGamma = 1.0;  // screen grey g shows as black + (white - black) (g / 255)^gamma
  double vignetting = 0;        // fraction of light lost at the corners, 0 ... 1
};

class CVirtualCameraFrames {
 public:
  // screenToCamera maps the screenWidth x screenHeight screen (corners at 0
  // and at the size) into the camera image. A screen image of another size
  // is stretched over the same area. Options out of range are brought into
  // it (supersample 1 ... 5, blur 0 ... 8, vignetting 0 ... 1; a non-positive
  // gamma or a non-finite k1 is ignored). Precomputes every sample's screen
  // position, which takes a few hundred milliseconds at supersample 3.
  CVirtualCameraFrames(const Homography& screenToCamera, int screenWidth, int screenHeight,
                       const VirtualCameraOptions& options = {});

  // The screen content from now on, as luma (0.299 R + 0.587 G + 0.114 B).
  // Reuses memory while the size is unchanged.
  void SetScreen(const platform::ScreenImage& screen);
  // The same from a grey image with rows stride bytes apart.
  void SetScreenLuma(const uint8_t* luma, int width, int height, int stride);

  // Sizes frame to the camera and draws screen, blur, vignetting, noise
  // varied by frameNumber, pens (screen points, sharp discs at their true
  // camera points), then the exposure. With supersample 1 each camera pixel
  // samples the screen bilinearly at its centre; with n > 1 it averages
  // n x n samples, each taking the projector pixel it falls in, so edges
  // between screen pixels come out area-weighted. The same inputs give the
  // same frame. Allocates nothing once frame has the camera's size.
  void Render(CImageFrameT<unsigned short>& frame, const std::vector<Point2>& pens,
              uint32_t frameNumber, const CameraExposure& exposure = {}) const;

  // The true camera point of a screen point, lens distortion included.
  Point2 CameraPoint(Point2 screen) const { return Distort(map_.Map(screen)); }
  // The screen point a camera point sees; empty outside the half-open
  // screen [0, w) x [0, h) or where the lens model has no inverse.
  std::optional<Point2> ScreenPoint(Point2 camera) const;
  // Whether the camera point (cameraX, cameraY) sees the screen.
  bool SeesScreen(double cameraX, double cameraY) const {
    return ScreenPoint(Point2{cameraX, cameraY}).has_value();
  }
  // The optical luma (before blur, vignetting, noise and exposure) of screen
  // grey g: the projector's response table.
  double ProjectedLuma(uint8_t grey) const { return response_[grey]; }
  // The lens model and its inverse in camera pixels; Undistort is empty
  // where no undistorted point on the model's monotone branch maps there.
  Point2 Distort(Point2 undistorted) const;
  std::optional<Point2> Undistort(Point2 distorted) const;
  const VirtualCameraOptions& Options() const { return options_; }

 private:
  void BuildResponseTable();
  void BuildSampleMap();
  void BuildBlurKernel();
  void IndexSamples();
  double OpticalLuma(size_t pixel, bool haveScreen) const;
  double BilinearSample(float u, float v) const;
  void BlurOptical() const;
  void DrawScene(CImageFrameT<unsigned short>& frame, uint32_t frameNumber) const;

  Homography map_;
  int screenWidth_;
  int screenHeight_;
  std::optional<Homography> back_;
  VirtualCameraOptions options_;
  double centreX_ = 0;
  double centreY_ = 0;
  double halfDiagonal_ = 1;
  int samplesPerPixel_ = 1;
  // Per camera pixel, samplesPerPixel_ samples in a row: where each looks on
  // the screen, as fractions of the screen's width and height; negative when
  // outside.
  std::vector<float> sampleU_;
  std::vector<float> sampleV_;
  // With supersampling, each sample's projector pixel as an index into
  // screenLuma_ at indexWidth_ x indexHeight_, -1 outside; rebuilt when the
  // screen image changes size.
  std::vector<int32_t> sampleIndex_;
  int indexWidth_ = 0;
  int indexHeight_ = 0;
  std::array<double, 256> response_{};
  std::vector<float> blurKernel_;  // taps -radius ... radius
  // Per-frame scratch for the blurred path, sized at construction.
  mutable std::vector<float> optical_;
  mutable std::vector<float> blurRows_;
  std::vector<uint8_t> screenLuma_;
  int lumaWidth_ = 0;
  int lumaHeight_ = 0;
};

}  // namespace lumeno::sim
