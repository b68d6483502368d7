// Absolute input units (0 ... 65535 across the screen) to and from pixels.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/input.h"

namespace lumeno::platform {

// Positions outside the screen are pinned to its edge, as the pointer is.
constexpr int32_t ClampAbsolute(int32_t absolute) {
  return std::clamp<int32_t>(absolute, 0, kAbsoluteInputMax);
}

// The pixel (0 ... pixels - 1) an absolute coordinate lands on in an axis of
// `pixels` pixels: round(absolute * pixels / 65535), the last pixel for
// 65535. It undoes the program's own conversion (x * 65535 / pixels,
// truncated) exactly for every pixel of a screen narrower than 32768, and
// sends 0 and 65535 to the two edges. pixels must be at least 1.
constexpr int32_t PixelFromAbsolute(int32_t absolute, int32_t pixels) {
  const int64_t scaled = static_cast<int64_t>(ClampAbsolute(absolute)) * pixels;
  const int64_t rounded = (2 * scaled + kAbsoluteInputMax) / (2 * int64_t{kAbsoluteInputMax});
  return static_cast<int32_t>(std::min<int64_t>(rounded, pixels - 1));
}

}  // namespace lumeno::platform
