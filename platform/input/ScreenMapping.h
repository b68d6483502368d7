// Absolute input units (0 ... 65535 across the calibrated screen) to and
// from pixels, and from there to the desktop the pointer moves over.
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

struct ScreenRect {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// An absolute pointer is stretched over the bounding box of every monitor
// (Xorg's root window, a Wayland compositor's whole layout), while the
// program's 0 ... 65535 stand for the one screen it was calibrated on: the
// primary monitor.
struct DesktopLayout {
  int32_t width;  // the bounding box, pixels
  int32_t height;
  ScreenRect screen;  // the calibrated screen, inside the box
  friend bool operator==(const DesktopLayout&, const DesktopLayout&) = default;
};

// One screen that is the whole desktop.
constexpr DesktopLayout SingleScreenLayout(int32_t width, int32_t height) {
  return DesktopLayout{width, height, ScreenRect{0, 0, width, height}};
}

struct DesktopPixel {
  int32_t x;
  int32_t y;
  friend bool operator==(const DesktopPixel&, const DesktopPixel&) = default;
};

// The desktop pixel an absolute position on the calibrated screen lands on.
constexpr DesktopPixel DesktopPixelFromAbsolute(int32_t dx, int32_t dy,
                                                const DesktopLayout& layout) {
  return DesktopPixel{layout.screen.x + PixelFromAbsolute(dx, layout.screen.width),
                      layout.screen.y + PixelFromAbsolute(dy, layout.screen.height)};
}

// The uinput pointer's axes, 0 ... kUinputAxisMax in both directions over
// the whole desktop. libinput and Xorg turn a value v into the position
// v * pixels / (kUinputAxisMax + 1) and the pointer sits on its integer part,
// so a value aims at the centre of its pixel; sixteen times the program's
// resolution leaves room on either side for Xorg's extra rescaling through
// 0 ... 65535 (its libinput driver) and for a one-unit step (see
// ChangedAxisValue), on desktops narrower than 30000 pixels.
inline constexpr int32_t kUinputAxisMax = (1 << 20) - 1;

// The axis value at the centre of pixel (0 ... pixels - 1) of a desktop axis
// of `pixels` pixels; pixels outside are pinned to the edge.
constexpr int32_t UinputAxisValue(int32_t pixel, int32_t pixels) {
  const int64_t p = std::clamp<int32_t>(pixel, 0, pixels - 1);
  return static_cast<int32_t>((2 * p + 1) * (int64_t{kUinputAxisMax} + 1) / (2 * int64_t{pixels}));
}

// The kernel passes on an axis value only when it differs from the last
// one, and an axis that says nothing leaves the shared pointer wherever
// another mouse put it. The same position is therefore sent one unit aside,
// which lands on the same pixel.
constexpr int32_t ChangedAxisValue(int32_t wanted, int32_t last) {
  if (wanted != last) return wanted;
  return wanted < kUinputAxisMax ? wanted + 1 : wanted - 1;
}

}  // namespace lumeno::platform
