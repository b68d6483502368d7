// The desktop read back with XGetImage on a connection of the grab's own,
// from the monitor the pointer is mapped onto.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "XDesktopLayout.h"
#include "platform/desktopgrab.h"
#include "platform/system.h"
#include "xlib/ErrorTrap.h"

namespace lumeno::platform {
namespace {

void Log(const char* text) { DebugOutput((std::string("desktop grab: ") + text + "\n").c_str()); }

// One colour channel of a TrueColor pixel, widened to 8 bits.
struct Channel {
  explicit Channel(unsigned long mask)
      : mask_(mask),
        shift_(mask != 0 ? std::countr_zero(mask) : 0),
        max_(mask != 0 ? mask >> shift_ : 1) {}
  uint32_t Of(unsigned long pixel) const {
    const unsigned long value = (pixel & mask_) >> shift_;
    return max_ == 255 ? static_cast<uint32_t>(value) : static_cast<uint32_t>(value * 255 / max_);
  }

 private:
  unsigned long mask_;
  int shift_;
  unsigned long max_;
};

bool IsPlainXrgb(const XImage& image) {
  return image.bits_per_pixel == 32 && image.byte_order == LSBFirst &&
         std::endian::native == std::endian::little && image.red_mask == 0xFF0000 &&
         image.green_mask == 0xFF00 && image.blue_mask == 0xFF;
}

// One pixel of a 24- or 32-bit row in the image's byte order.
unsigned long PixelAt(const uint8_t* bytes, int bytesPerPixel, bool msbFirst) {
  unsigned long pixel = 0;
  for (int i = 0; i < bytesPerPixel; ++i) {
    const unsigned long b = bytes[msbFirst ? i : bytesPerPixel - 1 - i];
    pixel = (pixel << 8) | b;
  }
  return pixel;
}

void CopyPixels(const XImage& image, ScreenImage& into) {
  const int width = image.width;
  const int height = image.height;
  if (into.width != width || into.height != height) {
    into.width = width;
    into.height = height;
    into.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  }
  uint32_t* out = into.pixels.data();
  if (IsPlainXrgb(image)) {
    for (int y = 0; y < height; ++y, out += width) {
      const auto* row = reinterpret_cast<const uint32_t*>(image.data + y * image.bytes_per_line);
      for (int x = 0; x < width; ++x) out[x] = row[x] | 0xFF000000u;
    }
    return;
  }
  const Channel red(image.red_mask);
  const Channel green(image.green_mask);
  const Channel blue(image.blue_mask);
  const int bytesPerPixel = image.bits_per_pixel / 8;
  const bool msbFirst = image.byte_order == MSBFirst;
  for (int y = 0; y < height; ++y, out += width) {
    const auto* row = reinterpret_cast<const uint8_t*>(image.data + y * image.bytes_per_line);
    for (int x = 0; x < width; ++x) {
      const unsigned long p = PixelAt(row + x * bytesPerPixel, bytesPerPixel, msbFirst);
      out[x] = 0xFF000000u | (red.Of(p) << 16) | (green.Of(p) << 8) | blue.Of(p);
    }
  }
}

class DesktopGrabber {
 public:
  static DesktopGrabber& Instance() {
    static DesktopGrabber grabber;
    return grabber;
  }
  ~DesktopGrabber() { Disconnect(); }

  bool Grab(ScreenImage& into) {
    std::lock_guard lock(mutex_);
    if (!Connect()) return false;
    const ScreenRect s = layout_->Current().screen;
    XImage* image =
        XGetImage(display_, DefaultRootWindow(display_), s.x, s.y, static_cast<unsigned>(s.width),
                  static_cast<unsigned>(s.height), AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    const bool readable = image->bits_per_pixel == 24 || image->bits_per_pixel == 32;
    if (readable) CopyPixels(*image, into);
    XDestroyImage(image);
    return readable;
  }

 private:
  DesktopGrabber() = default;

  // The connection to $DISPLAY as it is now: one to another display, or
  // to a server that went away, is replaced.
  bool Connect() {
    const char* name = std::getenv("DISPLAY");
    const std::string wanted = name != nullptr ? name : "";
    if (display_ != nullptr && (wanted != name_ || ErrorTrap::Lost(display_))) Disconnect();
    if (display_ != nullptr) return true;
    if (wanted.empty()) return false;
    Display* display = XOpenDisplay(wanted.c_str());
    if (display == nullptr) return false;
    const Visual* visual = DefaultVisual(display, DefaultScreen(display));
    const int depth = DefaultDepth(display, DefaultScreen(display));
    if (visual->c_class != TrueColor || (depth != 24 && depth != 32)) {
      Log("the screen is not 24- or 32-bit TrueColor");
      XCloseDisplay(display);
      return false;
    }
    ErrorTrap::Add(display, true);
    display_ = display;
    name_ = wanted;
    layout_ = MakeXDesktopLayout(display_);
    return true;
  }

  void Disconnect() {
    if (display_ == nullptr) return;
    layout_.reset();
    XCloseDisplay(display_);
    ErrorTrap::Remove(display_);
    display_ = nullptr;
    name_.clear();
  }

  std::mutex mutex_;  // guards the connection and every call on it
  Display* display_ = nullptr;
  std::string name_;  // the $DISPLAY display_ was opened for
  std::unique_ptr<DesktopLayoutSource> layout_;
};

}  // namespace

bool GrabDesktop(ScreenImage& into) { return DesktopGrabber::Instance().Grab(into); }

}  // namespace lumeno::platform
