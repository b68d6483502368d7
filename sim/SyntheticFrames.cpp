/*
 * Makes test pictures and masks from simple shapes: noisy frames with bright discs, spot lists, a
 * keystoned quadrilateral and random blobs. ScatterSpots yields a list that RenderSpots can draw,
 * while the mask functions stand alone. Each random function seeds its own generator and shares no
 * state, so a result depends only on the arguments. The order of the random draws is part of that
 * result: adding or moving one changes the pictures for existing seeds.
 */
#include "SyntheticFrames.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace lumeno::sim {
namespace {

constexpr uint16_t kChroma = 0x80;

// Luma 250 becomes 0x80FA.
uint16_t Yuy2(uint8_t luma) { return static_cast<uint16_t>(luma | (kChroma << 8)); }

bool InsideDisc(const Spot& s, int x, int y) {
  const double dx = x - s.x;
  const double dy = y - s.y;
  // Compares squares, which saves a root; a pixel centre exactly on the rim counts as inside.
  return dx * dx + dy * dy <= s.radius * s.radius;
}

// Which side of the directed edge a->b the point lies on (> 0: left).
double Cross(double ax, double ay, double bx, double by, double px, double py) {
  return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}

}  // namespace

void RenderSpots(CImageFrameT<unsigned short>& frame, int width, int height,
                 const std::vector<Spot>& spots, const SceneOptions& options) {
  if (!frame.Create(width, height, 2) || frame.Data() == nullptr) return;
  // The standard fixes the output of mt19937 but not how the distributions turn it into numbers,
  // so another standard library may give different noise for the same seed.
  std::mt19937 rng(options.seed);
  const int amp = options.noiseAmplitude;
  std::uniform_int_distribution<int> noise(-amp, amp);
  unsigned short* px = frame.Data();
  for (int i = 0; i < width * height; ++i) {
    // The sum is taken as int and clamped before narrowing: background 5 with noise -12 gives -7,
    // which becomes 0 instead of wrapping to 249.
    const int luma = std::clamp(options.backgroundLuma + noise(rng), 0, 255);
    px[i] = Yuy2(static_cast<uint8_t>(luma));
  }
  for (const Spot& s : spots) {
    // The disc's bounding box is cut to the frame, so a spot may hang over the border. Pixels are
    // set whole, without the blended edge that DrawSpot gives.
    const int x0 = std::max(0, static_cast<int>(std::floor(s.x - s.radius)));
    const int x1 = std::min(width - 1, static_cast<int>(std::ceil(s.x + s.radius)));
    const int y0 = std::max(0, static_cast<int>(std::floor(s.y - s.radius)));
    const int y1 = std::min(height - 1, static_cast<int>(std::ceil(s.y + s.radius)));
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x)
        if (InsideDisc(s, x, y)) px[y * width + x] = Yuy2(options.spotLuma);
  }
}

std::vector<Spot> ScatterSpots(int width, int height, int count, double minRadius, double maxRadius,
                               uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> radius(minRadius, maxRadius);
  std::vector<Spot> spots;
  // Bounded attempts: a crowded request returns fewer spots rather than looping.
  for (int attempt = 0; attempt < count * 1000 && static_cast<int>(spots.size()) < count;
       ++attempt) {
    const double r = radius(rng);
    // Keeps the disc's rim two pixels inside the outermost pixel centres. The distributions below
    // need a lower bound no greater than the upper one, so the frame must measure at least 2 * r +
    // 5 each way.
    const double margin = r + 2;
    std::uniform_real_distribution<double> ux(margin, width - 1 - margin);
    std::uniform_real_distribution<double> uy(margin, height - 1 - margin);
    // A braced list is evaluated left to right, so x is drawn before y whatever the compiler.
    const Spot s{ux(rng), uy(rng), r};
    const bool clear = std::none_of(spots.begin(), spots.end(), [&](const Spot& o) {
      // Leaves a gap of at least 3 pixels between rims: radii 4 and 5 need centres 12 or more
      // apart.
      return std::hypot(o.x - s.x, o.y - s.y) < o.radius + s.radius + 3;
    });
    if (clear) spots.push_back(s);
  }
  return spots;
}

void FillMask(CImageFrameT<unsigned short>& mask, int width, int height, uint16_t value) {
  if (!mask.Create(width, height, 2)) return;
  std::fill(mask.Data(), mask.Data() + mask.Count(), value);
}

std::vector<uint8_t> ScreenShapedMask(int width, int height) {
  // Corners clockwise in image coordinates (y down): a keystoned projection.
  const double qx[4] = {0.08 * width, 0.93 * width, 0.97 * width, 0.03 * width};
  const double qy[4] = {0.10 * height, 0.06 * height, 0.92 * height, 0.95 * height};
  std::vector<uint8_t> mask(static_cast<size_t>(width) * height, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      bool inside = true;
      for (int k = 0; k < 4 && inside; ++k) {
        const int n = (k + 1) % 4;
        // With y pointing down and the corners clockwise, the inside has a cross product of zero
        // or more for all four edges; pixels on an edge belong to the mask. The first failing edge
        // ends the loop.
        inside = Cross(qx[k], qy[k], qx[n], qy[n], x, y) >= 0;
      }
      if (inside) mask[static_cast<size_t>(y) * width + x] = 255;
    }
  }
  return mask;
}

std::vector<uint8_t> RandomBlobMask(int width, int height, int count, int maxRadius,
                                    uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> ux(0, width - 1), uy(0, height - 1), ur(1, maxRadius);
  std::uniform_int_distribution<int> shape(0, 1);
  std::vector<uint8_t> mask(static_cast<size_t>(width) * height, 0);
  for (int i = 0; i < count; ++i) {
    // Declarators are evaluated in order, so the draws run cx, cy, r and then the shape.
    const int cx = ux(rng), cy = uy(rng), r = ur(rng);
    const bool disc = shape(rng) == 0;
    // A box covers 2 * r + 1 pixels each way, 7 x 7 for r = 3, before it is cut to the image; a
    // disc is the part of that box within r of its centre.
    for (int y = std::max(0, cy - r); y <= std::min(height - 1, cy + r); ++y)
      for (int x = std::max(0, cx - r); x <= std::min(width - 1, cx + r); ++x)
        if (!disc || (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
          mask[static_cast<size_t>(y) * width + x] = 255;
  }
  return mask;
}

}  // namespace lumeno::sim
