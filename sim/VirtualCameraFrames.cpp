/*
 * Simulates a camera looking at a projected picture. The constructor works out once which screen
 * point each camera sample sees, following the lens and homography backwards; SetScreen or
 * SetScreenLuma then supplies the picture, and Render turns both into a frame. Within Render the
 * light passes through projector response, blur, vignetting and noise, then pens are drawn and
 * exposure is applied last. Until a usable picture is set, the screen area shows the projector's
 * black. Render is const but writes the shared buffers optical_ and blurRows_ when blur is on, so
 * such calls on one object must not overlap.
 */
#include "VirtualCameraFrames.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "PenScene.h"

namespace lumeno::sim {
namespace {

constexpr int kMaxSupersample = 5;     // 25 samples a pixel: 61 MB of sample map at 640 x 480
constexpr double kMaxBlurSigma = 8.0;  // camera pixels
constexpr int kUndistortIterations = 20;

uint8_t ClampLuma(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// ClampLuma without the library call, for the per-pixel loop: halves round
// up, as lround does for the non-negative values left after the clamp.
uint8_t ClampLumaFast(double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0) + 0.5); }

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

// Exposure depends on nothing but the luma value, so Render computes it 256 times and looks it up
// for each pixel.
std::array<uint8_t, 256> ExposureTable(const CameraExposure& exposure) {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = ExposeLuma(i, exposure);
  return table;
}

}  // namespace

uint8_t ExposeLuma(int in, const CameraExposure& e) {
  const double contrast = static_cast<double>(e.contrast) / kExposureContrastUnit;
  // Contrast stretches around mid-grey 128, which it leaves in place. The clamp comes before the
  // gain, so detail clipped here stays lost: at twice the unit contrast, 228 becomes 328 and is
  // cut to 255 whatever the gain.
  const double shaped = std::clamp((in - 128) * contrast + 128 + e.brightness, 0.0, 255.0);
  return ClampLuma(shaped * (1.0 + e.gain * kExposureGainPerUnit));
}

CVirtualCameraFrames::CVirtualCameraFrames(const Homography& screenToCamera, int screenWidth,
                                           int screenHeight, const VirtualCameraOptions& options)
    : map_(screenToCamera),
      screenWidth_(std::max(screenWidth, 1)),
      screenHeight_(std::max(screenHeight, 1)),
      back_(screenToCamera.Inverse()),
      options_(options) {
  // The options are brought into range before anything is derived from them. Tests of the form !(x
  // > 0) also catch NaN, which would slip through std::min and std::clamp.
  options_.cameraWidth = std::max(options_.cameraWidth, 0);
  options_.cameraHeight = std::max(options_.cameraHeight, 0);
  options_.supersample = std::clamp(options_.supersample, 1, kMaxSupersample);
  if (!std::isfinite(options_.lensK1)) options_.lensK1 = 0;
  if (!(options_.blurSigma > 0)) options_.blurSigma = 0;
  options_.blurSigma = std::min(options_.blurSigma, kMaxBlurSigma);
  if (!(options_.projectorGamma > 0 && std::isfinite(options_.projectorGamma)))
    options_.projectorGamma = 1.0;
  options_.vignetting = options_.vignetting > 0 ? std::min(options_.vignetting, 1.0) : 0.0;
  // Pixel centres lie at whole numbers, so the middle of 640 columns is 319.5.
  centreX_ = (options_.cameraWidth - 1) / 2.0;
  centreY_ = (options_.cameraHeight - 1) / 2.0;
  // At least 1, so that an empty camera image does not lead to a division by zero.
  halfDiagonal_ = std::max(std::hypot(options_.cameraWidth, options_.cameraHeight) / 2, 1.0);
  samplesPerPixel_ = options_.supersample * options_.supersample;
  // The builders read the cleaned options, and BuildSampleMap also needs the centre, half diagonal
  // and samples per pixel set above.
  BuildResponseTable();
  BuildSampleMap();
  BuildBlurKernel();
}

Point2 CVirtualCameraFrames::Distort(Point2 p) const {
  if (options_.lensK1 == 0) return p;
  const double dx = p.x - centreX_, dy = p.y - centreY_;
  // Radial distortion with the radius measured in half diagonals: with lensK1 = -0.1, a point at
  // radius 1 moves to 0.9, and the centre stays put.
  const double factor = 1 + options_.lensK1 * (dx * dx + dy * dy) / (halfDiagonal_ * halfDiagonal_);
  return Point2{centreX_ + dx * factor, centreY_ + dy * factor};
}

std::optional<Point2> CVirtualCameraFrames::Undistort(Point2 p) const {
  if (options_.lensK1 == 0) return p;
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
  const double dx = p.x - centreX_, dy = p.y - centreY_;
  const double rhoD = std::hypot(dx, dy) / halfDiagonal_;
  // The centre maps to itself; going on would divide by zero at the scale below.
  if (rhoD == 0) return p;
  // Newton on f(rho) = rho + k1 rho^3 - rhoD from rho = rhoD. f is concave
  // for k1 < 0 and convex for k1 > 0, and the start lies on the side where
  // Newton approaches the root monotonically without overshooting; it leaves
  // the monotone branch (f' <= 0) only when rhoD has no preimage there.
  const double k1 = options_.lensK1;
  double rho = rhoD;
  for (int i = 0; i < kUndistortIterations; ++i) {
    const double slope = 1 + 3 * k1 * rho * rho;
    // With k1 = -0.1 distorted radii peak at about 1.217, so a point at 1.3 has no source: the
    // steps carry rho past the peak, the slope turns negative and the point is given up.
    if (!(slope > 0)) return std::nullopt;
    const double step = (rho + k1 * rho * rho * rho - rhoD) / slope;
    rho -= step;
    if (std::fabs(step) < 1e-13) break;
  }
  // The loop can also end by running out of iterations, so the root is checked by putting it back
  // into the equation. For k1 = -0.1 and rhoD = 0.9 it is rho = 1, as 1 - 0.1 = 0.9.
  if (!(1 + 3 * k1 * rho * rho > 0) || std::fabs(rho + k1 * rho * rho * rho - rhoD) > 1e-10)
    return std::nullopt;
  const double scale = rho / rhoD;
  return Point2{centreX_ + dx * scale, centreY_ + dy * scale};
}

std::optional<Point2> CVirtualCameraFrames::ScreenPoint(Point2 camera) const {
  if (!back_) return std::nullopt;
  const std::optional<Point2> undistorted = Undistort(camera);
  if (!undistorted) return std::nullopt;
  const Point2 s = back_->Map(*undistorted);
  // Negating the whole condition also refuses NaN coordinates. The right and bottom limits are
  // exclusive, as a picture of width w covers [0, w).
  if (!(s.x >= 0 && s.x < screenWidth_ && s.y >= 0 && s.y < screenHeight_)) return std::nullopt;
  return s;
}

void CVirtualCameraFrames::BuildResponseTable() {
  const double black = options_.screenBlackLuma;
  const double span = options_.screenWhiteLuma - black;
  // Grey 0 gives the black level and 255 the white one. With black 20, white 220 and gamma 2, grey
  // 128 gives 20 + 200 * 0.252, about 70.4.
  for (int g = 0; g < 256; ++g)
    response_[g] = black + span * std::pow(g / 255.0, options_.projectorGamma);
}

void CVirtualCameraFrames::BuildSampleMap() {
  const int n = options_.supersample;
  const size_t count =
      static_cast<size_t>(options_.cameraWidth) * options_.cameraHeight * samplesPerPixel_;
  // A negative value marks a sample that sees no part of the screen; real coordinates are zero or
  // more, so testing the sign of U is enough.
  sampleU_.assign(count, -1.0f);
  sampleV_.assign(count, -1.0f);
  size_t i = 0;
  // This nesting stores a pixel's samples side by side, starting at (y * width + x) *
  // samplesPerPixel_, which is where OpticalLuma looks for them. The index must advance for
  // skipped samples too.
  for (int y = 0; y < options_.cameraHeight; ++y)
    for (int x = 0; x < options_.cameraWidth; ++x)
      for (int sy = 0; sy < n; ++sy)
        for (int sx = 0; sx < n; ++sx, ++i) {
          // Sample centres of an n x n grid over the pixel's square.
          const Point2 camera{x + (sx + 0.5) / n - 0.5, y + (sy + 0.5) / n - 0.5};
          const std::optional<Point2> s = ScreenPoint(camera);
          if (!s) continue;
          // Stored as a fraction of the screen, so a picture of any resolution can be shown
          // without rebuilding the map.
          sampleU_[i] = static_cast<float>(s->x / screenWidth_);
          sampleV_[i] = static_cast<float>(s->y / screenHeight_);
        }
}

void CVirtualCameraFrames::BuildBlurKernel() {
  blurKernel_.clear();
  if (options_.blurSigma <= 0) return;
  // Three sigmas each way hold nearly all of the Gaussian's weight: sigma 1 gives radius 3 and 7
  // weights.
  const int radius = static_cast<int>(std::ceil(3 * options_.blurSigma));
  std::vector<double> weights(2 * radius + 1);
  double sum = 0;
  for (int k = -radius; k <= radius; ++k) {
    weights[k + radius] = std::exp(-k * k / (2 * options_.blurSigma * options_.blurSigma));
    sum += weights[k + radius];
  }
  // Dividing by the sum makes the weights add up to 1, so an even area keeps its luma. An empty
  // kernel is how DrawScene knows that blur is off.
  for (double w : weights) blurKernel_.push_back(static_cast<float>(w / sum));
  const size_t pixels = static_cast<size_t>(options_.cameraWidth) * options_.cameraHeight;
  optical_.assign(pixels, 0.0f);
  blurRows_.assign(pixels, 0.0f);
}

void CVirtualCameraFrames::SetScreen(const platform::ScreenImage& screen) {
  const int w = std::max(screen.width, 0), h = std::max(screen.height, 0);
  // A picture with fewer pixels than its size claims is refused. Zero dimensions take the previous
  // picture out of use, and Render falls back to the black screen.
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
  IndexSamples();
}

void CVirtualCameraFrames::SetScreenLuma(const uint8_t* luma, int width, int height, int stride) {
  // A stride below the width, negative ones included, would make rows overlap or run backwards, so
  // it counts as no picture.
  if (luma == nullptr || width <= 0 || height <= 0 || stride < width) {
    lumaWidth_ = lumaHeight_ = 0;
    return;
  }
  screenLuma_.resize(static_cast<size_t>(width) * height);
  // Copies row by row, which drops the padding between rows and leaves the caller's buffer free
  // after the call.
  for (int y = 0; y < height; ++y)
    std::copy_n(luma + static_cast<size_t>(y) * stride, width,
                screenLuma_.begin() + static_cast<ptrdiff_t>(y) * width);
  lumaWidth_ = width;
  lumaHeight_ = height;
  IndexSamples();
}

void CVirtualCameraFrames::IndexSamples() {
  if (samplesPerPixel_ == 1) return;  // the centre sample interpolates instead
  // The indexes depend on the picture's size and not on its content, so a stream of equally large
  // pictures pays for them once.
  if (indexWidth_ == lumaWidth_ && indexHeight_ == lumaHeight_) return;
  sampleIndex_.resize(sampleU_.size());
  for (size_t k = 0; k < sampleU_.size(); ++k) {
    if (sampleU_[k] < 0) {
      sampleIndex_[k] = -1;
      continue;
    }
    // Each projector pixel is a uniform square of light.
    const int x = std::min(static_cast<int>(sampleU_[k] * lumaWidth_), lumaWidth_ - 1);
    // Rounding to float can turn a fraction just below 1 into 1, which would land one past the
    // last column or row; the min pulls both x and y back.
    const int y = std::min(static_cast<int>(sampleV_[k] * lumaHeight_), lumaHeight_ - 1);
    sampleIndex_[k] = y * lumaWidth_ + x;
  }
  indexWidth_ = lumaWidth_;
  indexHeight_ = lumaHeight_;
}

double CVirtualCameraFrames::BilinearSample(float u, float v) const {
  // Bilinear between the screen pixel centres around the sample, on the
  // projected light.
  const double sx = std::clamp(u * lumaWidth_ - 0.5, 0.0, lumaWidth_ - 1.0);
  const double sy = std::clamp(v * lumaHeight_ - 0.5, 0.0, lumaHeight_ - 1.0);
  const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
  const int x1 = std::min(x0 + 1, lumaWidth_ - 1), y1 = std::min(y0 + 1, lumaHeight_ - 1);
  const double fx = sx - x0, fy = sy - y0;
  const uint8_t* row0 = &screenLuma_[static_cast<size_t>(y0) * lumaWidth_];
  const uint8_t* row1 = &screenLuma_[static_cast<size_t>(y1) * lumaWidth_];
  // The response is applied before mixing because light adds up, not grey values; mixing the greys
  // first would shift the result whenever gamma is not 1.
  const double a = response_[row0[x0]], b = response_[row0[x1]];
  const double c = response_[row1[x0]], d = response_[row1[x1]];
  const double top = a + fx * (b - a);
  const double bottom = c + fx * (d - c);
  return top + fy * (bottom - top);
}

double CVirtualCameraFrames::OpticalLuma(size_t pixel, bool haveScreen) const {
  const size_t first = pixel * samplesPerPixel_;
  if (samplesPerPixel_ == 1) {
    if (sampleU_[first] < 0) return options_.outsideLuma;
    return haveScreen ? BilinearSample(sampleU_[first], sampleV_[first]) : response_[0];
  }
  // Averaging light over the pixel's square softens the screen's border: two samples outside at 10
  // and two inside at 200 give 105.
  double sum = 0;
  // Without a picture sampleIndex_ may be empty or belong to an earlier size, so the sample map
  // itself decides what lies outside.
  if (!haveScreen) {
    for (size_t k = first; k < first + samplesPerPixel_; ++k)
      sum += sampleU_[k] < 0 ? options_.outsideLuma : response_[0];
  } else {
    const int32_t* index = &sampleIndex_[first];
    for (int k = 0; k < samplesPerPixel_; ++k)
      sum += index[k] < 0 ? options_.outsideLuma : response_[screenLuma_[index[k]]];
  }
  return sum / samplesPerPixel_;
}

// Blurs in two one-dimensional passes, which for a Gaussian equals the full square kernel at 2 *
// (2 * radius + 1) products a pixel instead of the square. The second buffer is needed because
// blurring in place would read values already blurred.
void CVirtualCameraFrames::BlurOptical() const {
  const int w = options_.cameraWidth, h = options_.cameraHeight;
  const int radius = static_cast<int>(blurKernel_.size() / 2);
  const float* kernel = blurKernel_.data() + radius;  // kernel[-radius ... radius]
  // Rows into blurRows_, the edge pixel repeated beyond the image.
  for (int y = 0; y < h; ++y) {
    const float* in = &optical_[static_cast<size_t>(y) * w];
    float* out = &blurRows_[static_cast<size_t>(y) * w];
    for (int x = 0; x < w; ++x) {
      float sum = 0;
      // Away from the sides no index can leave the row, so the clamp is spared for most pixels of
      // a wide image.
      if (x >= radius && x + radius < w) {
        for (int k = -radius; k <= radius; ++k) sum += kernel[k] * in[x + k];
      } else {
        for (int k = -radius; k <= radius; ++k) sum += kernel[k] * in[std::clamp(x + k, 0, w - 1)];
      }
      out[x] = sum;
    }
  }
  // Columns back into optical_, a row at a time so the inner loop runs along memory.
  for (int y = 0; y < h; ++y) {
    float* out = &optical_[static_cast<size_t>(y) * w];
    // The row pass has already used these values; they must be zeroed because the loop below adds
    // to them.
    std::fill_n(out, w, 0.0f);
    for (int k = -radius; k <= radius; ++k) {
      const float* in = &blurRows_[static_cast<size_t>(std::clamp(y + k, 0, h - 1)) * w];
      const float weight = kernel[k];
      for (int x = 0; x < w; ++x) out[x] += weight * in[x];
    }
  }
}

void CVirtualCameraFrames::DrawScene(CImageFrameT<unsigned short>& frame,
                                     uint32_t frameNumber) const {
  const bool haveScreen = lumaWidth_ > 0 && lumaHeight_ > 0;
  const bool blurred = !blurKernel_.empty();
  const int w = options_.cameraWidth, h = options_.cameraHeight;
  // Blur reads neighbouring pixels, so the whole optical image has to exist before the first
  // output pixel. Without blur each pixel is computed on the spot.
  if (blurred) {
    for (size_t i = 0; i < optical_.size(); ++i)
      optical_[i] = static_cast<float>(OpticalLuma(i, haveScreen));
    BlurOptical();
  }
  // Scaled so that the loss grows with the squared distance and reaches the option's value at the
  // half diagonal: 0.3 leaves about 70 % in the corners. As the option is at most 1, the factor
  // never turns negative.
  const double vignetting = options_.vignetting / (halfDiagonal_ * halfDiagonal_);
  const int amplitude = options_.noiseAmplitude;
  uint32_t state = FrameSeed(options_.seed, frameNumber);
  unsigned short* px = frame.Data();
  size_t i = 0;
  for (int y = 0; y < h; ++y) {
    const double dy2 = (y - centreY_) * (y - centreY_);
    for (int x = 0; x < w; ++x, ++i) {
      double luma = blurred ? optical_[i] : OpticalLuma(i, haveScreen);
      if (vignetting > 0) {
        const double dx = x - centreX_;
        luma *= 1 - vignetting * (dx * dx + dy2);
      }
      // Amplitude 12 takes the remainder of 25, 0..24, and shifts it to -12..12. The cast to int
      // must come before the subtraction, or values below the amplitude would wrap. Added after
      // the blur, the noise stays sharp from pixel to pixel.
      if (amplitude > 0)
        luma += static_cast<int>(XorShift(state) % (2u * amplitude + 1)) - amplitude;
      px[i] = static_cast<unsigned short>(0x8000 | ClampLumaFast(luma));
    }
  }
}

void CVirtualCameraFrames::Render(CImageFrameT<unsigned short>& frame,
                                  const std::vector<Point2>& pens, uint32_t frameNumber,
                                  const CameraExposure& exposure) const {
  if (!frame.Create(options_.cameraWidth, options_.cameraHeight, 2) || frame.Data() == nullptr)
    return;
  // The scene overwrites each pixel, so the pens have to follow it. They are therefore free of the
  // blur, vignetting and noise, but go through the exposure table below with the rest of the
  // frame.
  DrawScene(frame, frameNumber);
  for (const Point2& pen : pens)
    DrawSpot(frame, CameraPoint(pen), options_.penRadius, options_.penLuma);
  const std::array<uint8_t, 256> table = ExposureTable(exposure);
  unsigned short* px = frame.Data();
  const size_t count = static_cast<size_t>(options_.cameraWidth) * options_.cameraHeight;
  for (size_t i = 0; i < count; ++i)
    px[i] = static_cast<unsigned short>((px[i] & 0xFF00) | table[px[i] & 0xFF]);
}

}  // namespace lumeno::sim
