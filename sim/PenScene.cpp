/*
 * Draws light pens as soft-edged discs over a noisy camera background. Render has RenderSpots size
 * the frame and fill in the background, then DrawPen maps each pen's screen position to the camera
 * and DrawSpot blends it into the pixels already there. The background must therefore come first,
 * and a later pen is laid over an earlier one where they overlap.
 */
#include "PenScene.h"

#include <algorithm>
#include <cmath>

namespace lumeno::sim {
namespace {

constexpr int kSubsamples = 8;  // per pixel side, for the covered area of edge pixels
// Distance from a pixel's centre to its corner, sqrt(0.5). A disc edge farther away than this
// cannot cross the pixel, so Coverage samples only the pixels near the edge.
constexpr double kHalfDiagonal = 0.7071067811865476;

// The fraction of the unit pixel centred on (px, py) inside the disc.
double Coverage(double px, double py, double cx, double cy, double r) {
  const double d = std::hypot(px - cx, py - cy);
  if (d + kHalfDiagonal <= r) return 1.0;
  if (d - kHalfDiagonal >= r) return 0.0;
  int inside = 0;
  for (int j = 0; j < kSubsamples; ++j) {
    const double sy = py - 0.5 + (j + 0.5) / kSubsamples - cy;
    for (int i = 0; i < kSubsamples; ++i) {
      const double sx = px - 0.5 + (i + 0.5) / kSubsamples - cx;
      if (sx * sx + sy * sy <= r * r) ++inside;
    }
  }
  return static_cast<double>(inside) / (kSubsamples * kSubsamples);
}

// First and last pixel index of [lo, hi] within [0, size); empty when first > last.
// Clamps in double so that far-away pens never reach an out-of-range conversion.
void PixelRange(double lo, double hi, int size, int& first, int& last) {
  // The limits reach one step past the pixels so that a range off either side comes out empty:
  // with size 640, 700..706 gives first 640 and last 639, and -10..-4 gives first 0 and last -1.
  first = static_cast<int>(std::clamp(std::floor(lo), 0.0, static_cast<double>(size)));
  last = static_cast<int>(std::clamp(std::ceil(hi), -1.0, static_cast<double>(size - 1)));
}

uint32_t FrameSeed(uint32_t seed, uint32_t frameNumber) {
  // The product wraps modulo 2^32; the factor is odd, so different frame numbers give different
  // seeds, and frame 0 keeps the seed itself.
  return seed ^ (frameNumber * 0x9E3779B9u);
}

}  // namespace

PenScene::PenScene(const Homography& screenToCamera, const PenSceneOptions& options)
    : map_(screenToCamera), options_(options) {}

void PenScene::Render(CImageFrameT<unsigned short>& frame, const std::vector<Pen>& pens,
                      uint32_t frameNumber) const {
  if (options_.cameraWidth <= 0 || options_.cameraHeight <= 0) {
    frame.Create(0, 0, 2);
    return;
  }
  SceneOptions background;
  background.backgroundLuma = options_.backgroundLuma;
  background.noiseAmplitude = options_.noiseAmplitude;
  background.seed = FrameSeed(options_.seed, frameNumber);
  static const std::vector<Spot> kNoSpots;
  RenderSpots(frame, options_.cameraWidth, options_.cameraHeight, kNoSpots, background);
  if (frame.Data() == nullptr) return;
  for (const Pen& pen : pens) DrawPen(frame, pen);
}

void PenScene::DrawPen(CImageFrameT<unsigned short>& frame, const Pen& pen) const {
  DrawSpot(frame, map_.Map(pen.screen), pen.radius, pen.brightness);
}

void DrawSpot(CImageFrameT<unsigned short>& frame, Point2 c, double r, uint8_t brightness) {
  if (!std::isfinite(c.x) || !std::isfinite(c.y) || !(r > 0) || !std::isfinite(r)) return;
  if (frame.Data() == nullptr) return;
  const int width = frame.Width(), height = frame.Height();
  int x0, x1, y0, y1;
  PixelRange(c.x - r, c.x + r, width, x0, x1);
  PixelRange(c.y - r, c.y + r, height, y0, y1);
  unsigned short* px = frame.Data();
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      const double a = Coverage(x, y, c.x, c.y, r);
      if (a <= 0) continue;
      unsigned short& p = px[static_cast<size_t>(y) * width + x];
      const double under = p & 0xFF;
      // Moves the luma towards brightness by the covered share: half covered, 40 under a pen of
      // 250 becomes 40 + 0.5 * 210 = 145. The high byte with the chroma is kept.
      const double luma = std::round(under + a * (brightness - under));
      p = static_cast<unsigned short>((p & 0xFF00) |
                                      static_cast<int>(std::clamp(luma, 0.0, 255.0)));
    }
  }
}

}  // namespace lumeno::sim
