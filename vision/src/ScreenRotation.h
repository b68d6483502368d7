// The turn that makes the screen's "down" point along +y in camera
// coordinates, found from the centres of the upper and lower border squares.
// Border squares, pattern corners and the layer match all compare positions
// in these rotated coordinates.
#pragma once

#include <cmath>
#include <cstdint>

#include "platform/types.h"

struct ScreenRotation {
  double r00 = 1, r01 = 0, r10 = 0, r11 = 1;
  int32_t cx = 0, cy = 0;

  // Centre: the integer midpoint of the two centres. The lower centre maps
  // straight below it. Coinciding centres give the identity about them.
  static ScreenRotation FromCentres(POINT upper, POINT lower) {
    ScreenRotation r;
    r.cx = (upper.x + lower.x) / 2;
    r.cy = (upper.y + lower.y) / 2;
    const double dx = lower.x - r.cx, dy = lower.y - r.cy;
    const double length = std::sqrt(dx * dx + dy * dy);
    if (length > 0) {
      r.r00 = dy / length;
      r.r01 = -dx / length;
      r.r10 = dx / length;
      r.r11 = dy / length;
    }
    return r;
  }

  // Truncated toward zero, as positions are compared in whole pixels.
  POINT Apply(POINT p) const {
    const double x = p.x - cx, y = p.y - cy;
    return POINT{static_cast<int32_t>(cx + x * r00 + y * r01),
                 static_cast<int32_t>(cy + x * r10 + y * r11)};
  }
};
