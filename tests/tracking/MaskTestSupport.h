// Masks for the screen-mask tests: made from element lists or at random,
// compared as element lists.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "ScreenMasks.h"

namespace lumeno::test {

using tracking::kMaskBlocked;
using tracking::kMaskPass;
using tracking::MaskFrame;

inline std::vector<unsigned short> Elements(const MaskFrame& mask) {
  return std::vector<unsigned short>(mask.Data(), mask.Data() + mask.Count());
}

inline MaskFrame MaskOf(int width, int height, unsigned short value) {
  MaskFrame mask;
  mask.Create(width, height, 2);
  for (int32_t i = 0; i < mask.Count(); ++i) mask.Data()[i] = value;
  return mask;
}

// Each element blocked with probability blockedPercent / 100.
inline MaskFrame RandomMask(int width, int height, uint32_t seed, int blockedPercent = 50) {
  MaskFrame mask = MaskOf(width, height, kMaskPass);
  std::mt19937 rng(seed);
  for (int32_t i = 0; i < mask.Count(); ++i)
    if (static_cast<int>(rng() % 100) < blockedPercent) mask.Data()[i] = kMaskBlocked;
  return mask;
}

// 255 with probability setPercent / 100, else a random value below 255.
inline CImageFrameT<unsigned char> RandomScreenMask(int width, int height, uint32_t seed,
                                                    int setPercent) {
  CImageFrameT<unsigned char> screen;
  screen.Create(width, height, 1);
  std::mt19937 rng(seed);
  for (int32_t i = 0; i < screen.Count(); ++i) {
    const uint32_t r = rng();
    screen.Data()[i] =
        static_cast<int>(r % 100) < setPercent ? 255 : static_cast<uint8_t>(r >> 24) % 255;
  }
  return screen;
}

}  // namespace lumeno::test
