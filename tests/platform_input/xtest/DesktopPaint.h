// A second client's paint on the X screen, and what a grab of it must show.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

#include "ScreenMapping.h"
#include "platform/surface.h"

namespace lumeno::test {

// 0xRRGGBB is the pixel value on a 24-bit TrueColor screen.
inline void PaintRoot(Display* display, uint32_t rgb) {
  const Window root = DefaultRootWindow(display);
  XSetWindowBackground(display, root, rgb);
  XClearWindow(display, root);
  XSync(display, False);
}

// A borderless window of one colour, mapped and painted when this returns.
inline Window MapColourWindow(Display* display, platform::ScreenRect at, uint32_t rgb) {
  XSetWindowAttributes attributes{};
  attributes.background_pixel = rgb;
  attributes.override_redirect = True;
  const Window window = XCreateWindow(
      display, DefaultRootWindow(display), at.x, at.y, static_cast<unsigned>(at.width),
      static_cast<unsigned>(at.height), 0, CopyFromParent, InputOutput, CopyFromParent,
      CWBackPixel | CWOverrideRedirect, &attributes);
  XMapWindow(display, window);
  XSync(display, False);
  return window;
}

// How many pixels of image are not inside's colour within rect and
// outside's elsewhere (image coordinates).
inline int WrongPixels(const platform::ScreenImage& image, platform::ScreenRect rect,
                       uint32_t inside, uint32_t outside) {
  int wrong = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const bool in =
          x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height;
      const uint32_t want = 0xFF000000u | (in ? inside : outside);
      if (image.pixels[static_cast<size_t>(y) * static_cast<size_t>(image.width) + x] != want)
        ++wrong;
    }
  }
  return wrong;
}

}  // namespace lumeno::test
