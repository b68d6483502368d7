// Fixed-seed masks of awkward shapes for comparing the library with the
// per-pixel models.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "NaiveMorphology.h"

namespace keltor::test {

struct MaskSize {
  int width;
  int height;
};

// 1 x 1, single rows and columns, widths around a 32-column boundary, a few
// larger images (past the stack limit of the scratch rows) and the widest.
inline const std::vector<MaskSize>& AwkwardSizes() {
  static const std::vector<MaskSize> sizes = {
      {1, 1},  {1, 2},  {2, 1},   {2, 2},   {1, 17},  {23, 1},   {3, 3},    {31, 7},    {32, 9},
      {33, 5}, {5, 33}, {31, 32}, {64, 19}, {97, 41}, {200, 13}, {257, 30}, {32767, 3},
  };
  return sizes;
}

enum class Pattern {
  kRandom,      // each pixel foreground with the given density
  kParityRows,  // rows y % 4 == 0 hold the even columns, y % 4 == 2 the odd ones, then noise
  kBlobs,       // random filled boxes
};

inline std::string PatternName(Pattern p) {
  switch (p) {
    case Pattern::kRandom:
      return "random";
    case Pattern::kParityRows:
      return "parityRows";
    case Pattern::kBlobs:
      return "blobs";
  }
  return "?";
}

// Foreground bytes are random nonzero values, not only 255.
inline Mask MakeMask(MaskSize size, Pattern pattern, double density, uint32_t seed) {
  std::mt19937 rng(seed);
  std::bernoulli_distribution on(density);
  std::uniform_int_distribution<int> value(1, 255);
  Mask m(static_cast<size_t>(size.width) * size.height, 0);
  auto at = [&](int x, int y) -> uint8_t& { return m[static_cast<size_t>(y) * size.width + x]; };
  switch (pattern) {
    case Pattern::kRandom:
      for (auto& p : m) p = on(rng) ? static_cast<uint8_t>(value(rng)) : 0;
      break;
    case Pattern::kParityRows: {
      std::bernoulli_distribution noise(density * 0.1);
      for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
          const bool parity = (y % 4 == 0 && x % 2 == 0) || (y % 4 == 2 && x % 2 == 1);
          if (parity != noise(rng)) at(x, y) = static_cast<uint8_t>(value(rng));
        }
      break;
    }
    case Pattern::kBlobs: {
      const int count = 1 + static_cast<int>(density * size.width * size.height / 8);
      std::uniform_int_distribution<int> ux(0, size.width - 1), uy(0, size.height - 1), ur(0, 3);
      for (int i = 0; i < count; ++i) {
        const int cx = ux(rng), cy = uy(rng), rx = ur(rng), ry = ur(rng);
        for (int y = std::max(0, cy - ry); y <= std::min(size.height - 1, cy + ry); ++y)
          for (int x = std::max(0, cx - rx); x <= std::min(size.width - 1, cx + rx); ++x)
            at(x, y) = 255;
      }
      break;
    }
  }
  return m;
}

}  // namespace keltor::test
