#include "VirtualCameraFrames.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "PenScene.h"

namespace lumeno::sim {
namespace {

uint8_t ClampLuma(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

uint32_t FrameSeed(uint32_t seed, uint32_t frameNumber) {
  const uint32_t s = seed ^ (frameNumber * 0x9E3779B9u);
  return s != 0 ? s : 0x6D2B79F5u;  // xorshift never leaves 0
}

uint32_t XorShift(uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

std::array<uint8_t, 256> ExposureTable(const CameraExposure& exposure) {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = ExposeLuma(i, exposure);
  return table;
}

}  // namespace

uint8_t ExposeLuma(int in, const CameraExposure& e) {
  const double contrast = static_cast<double>(e.contrast) / kExposureContrastUnit;
  const double shaped = std::clamp((in - 128) * contrast + 128 + e.brightness, 0.0, 255.0);
  return ClampLuma(shaped * (1.0 + e.gain * kExposureGainPerUnit));
}

CVirtualCameraFrames::CVirtualCameraFrames(const Homography& screenToCamera, int screenWidth,
                                           int screenHeight, const VirtualCameraOptions& options)
    : map_(screenToCamera),
      screenWidth_(std::max(screenWidth, 1)),
      screenHeight_(std::max(screenHeight, 1)),
      options_(options) {
  options_.cameraWidth = std::max(options_.cameraWidth, 0);
  options_.cameraHeight = std::max(options_.cameraHeight, 0);
  BuildSampleMap();
}

void CVirtualCameraFrames::BuildSampleMap() {
  const size_t count = static_cast<size_t>(options_.cameraWidth) * options_.cameraHeight;
  sampleU_.assign(count, -1.0f);
  sampleV_.assign(count, -1.0f);
  const std::optional<Homography> back = map_.Inverse();
  if (!back) return;
  for (int y = 0; y < options_.cameraHeight; ++y)
    for (int x = 0; x < options_.cameraWidth; ++x) {
      const Point2 s = back->Map(Point2{static_cast<double>(x), static_cast<double>(y)});
      if (!(s.x >= 0 && s.x < screenWidth_ && s.y >= 0 && s.y < screenHeight_)) continue;
      const size_t i = static_cast<size_t>(y) * options_.cameraWidth + x;
      sampleU_[i] = static_cast<float>(s.x / screenWidth_);
      sampleV_[i] = static_cast<float>(s.y / screenHeight_);
    }
}

void CVirtualCameraFrames::SetScreen(const platform::ScreenImage& screen) {
  const int w = std::max(screen.width, 0), h = std::max(screen.height, 0);
  if (screen.pixels.size() < static_cast<size_t>(w) * h) {
    lumaWidth_ = lumaHeight_ = 0;
    return;
  }
  screenLuma_.resize(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < screenLuma_.size(); ++i) {
    const uint32_t p = screen.pixels[i];
    const uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    // The weights in 1/65536 sum to 65536: grey stays grey.
    screenLuma_[i] = static_cast<uint8_t>((19595 * r + 38470 * g + 7471 * b + 32768) >> 16);
  }
  lumaWidth_ = w;
  lumaHeight_ = h;
}

void CVirtualCameraFrames::SetScreenLuma(const uint8_t* luma, int width, int height, int stride) {
  if (luma == nullptr || width <= 0 || height <= 0 || stride < width) {
    lumaWidth_ = lumaHeight_ = 0;
    return;
  }
  screenLuma_.resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    std::copy_n(luma + static_cast<size_t>(y) * stride, width,
                screenLuma_.begin() + static_cast<ptrdiff_t>(y) * width);
  lumaWidth_ = width;
  lumaHeight_ = height;
}

void CVirtualCameraFrames::DrawScene(CImageFrameT<unsigned short>& frame,
                                     uint32_t frameNumber) const {
  const bool haveScreen = lumaWidth_ > 0 && lumaHeight_ > 0;
  const double black = options_.screenBlackLuma;
  const double span = (options_.screenWhiteLuma - black) / 255.0;
  const int amplitude = options_.noiseAmplitude;
  uint32_t state = FrameSeed(options_.seed, frameNumber);
  unsigned short* px = frame.Data();
  const size_t count = sampleU_.size();
  for (size_t i = 0; i < count; ++i) {
    double luma = options_.outsideLuma;
    if (sampleU_[i] >= 0) {
      double content = 0;
      if (haveScreen) {
        // Bilinear between the screen pixel centres around the sample.
        const double sx = std::clamp(sampleU_[i] * lumaWidth_ - 0.5, 0.0, lumaWidth_ - 1.0);
        const double sy = std::clamp(sampleV_[i] * lumaHeight_ - 0.5, 0.0, lumaHeight_ - 1.0);
        const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
        const int x1 = std::min(x0 + 1, lumaWidth_ - 1), y1 = std::min(y0 + 1, lumaHeight_ - 1);
        const double fx = sx - x0, fy = sy - y0;
        const uint8_t* row0 = &screenLuma_[static_cast<size_t>(y0) * lumaWidth_];
        const uint8_t* row1 = &screenLuma_[static_cast<size_t>(y1) * lumaWidth_];
        const double top = row0[x0] + fx * (row0[x1] - row0[x0]);
        const double bottom = row1[x0] + fx * (row1[x1] - row1[x0]);
        content = top + fy * (bottom - top);
      }
      luma = black + content * span;
    }
    if (amplitude > 0) luma += static_cast<int>(XorShift(state) % (2u * amplitude + 1)) - amplitude;
    px[i] = static_cast<unsigned short>(0x8000 | ClampLuma(luma));
  }
}

void CVirtualCameraFrames::Render(CImageFrameT<unsigned short>& frame,
                                  const std::vector<Point2>& pens, uint32_t frameNumber,
                                  const CameraExposure& exposure) const {
  if (!frame.Create(options_.cameraWidth, options_.cameraHeight, 2) || frame.Data() == nullptr)
    return;
  DrawScene(frame, frameNumber);
  for (const Point2& pen : pens)
    DrawSpot(frame, map_.Map(pen), options_.penRadius, options_.penLuma);
  const std::array<uint8_t, 256> table = ExposureTable(exposure);
  unsigned short* px = frame.Data();
  const size_t count = sampleU_.size();
  for (size_t i = 0; i < count; ++i)
    px[i] = static_cast<unsigned short>((px[i] & 0xFF00) | table[px[i] & 0xFF]);
}

}  // namespace lumeno::sim
