// The desktop's layout from RandR: monitors and the root window's size.
#include "XDesktopLayout.h"

#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <string>

#include "InputBackendFactories.h"
#include "platform/system.h"

namespace lumeno::platform {
namespace {

// RandR tells of new outputs, modes and screen sizes, but not of monitors
// defined by hand (xrandr --setmonitor): those are read again now and then.
constexpr int64_t kReadAgainNs = 1'000'000'000;

void Log(const std::string& text) { DebugOutput(("input: layout: " + text + "\n").c_str()); }

std::string Describe(const DesktopLayout& l) {
  const ScreenRect& s = l.screen;
  return "desktop " + std::to_string(l.width) + "x" + std::to_string(l.height) + ", screen " +
         std::to_string(s.width) + "x" + std::to_string(s.height) + " at " + std::to_string(s.x) +
         "," + std::to_string(s.y);
}

// The part of rect inside a width x height box; empty rects stay empty.
ScreenRect ClipToBox(ScreenRect rect, int32_t width, int32_t height) {
  const int32_t left = std::clamp(rect.x, 0, width);
  const int32_t top = std::clamp(rect.y, 0, height);
  const int32_t right = std::clamp(rect.x + rect.width, 0, width);
  const int32_t bottom = std::clamp(rect.y + rect.height, 0, height);
  return ScreenRect{left, top, right - left, bottom - top};
}

class XDesktopLayout : public DesktopLayoutSource {
 public:
  explicit XDesktopLayout(Display* display) : display_(display), root_(DefaultRootWindow(display)) {
    int errorBase = 0;
    hasRandr_ = XRRQueryExtension(display_, &eventBase_, &errorBase) != 0;
    if (hasRandr_) {
      XRRSelectInput(display_, root_,
                     RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    }
    Read();
  }

  DesktopLayout Current() override {
    if (ChangeArrived() || QueryPerformanceCounter() >= readAgainAtNs_) Read();
    return layout_;
  }

 private:
  // Takes every RandR event waiting; no round trip.
  bool ChangeArrived() {
    if (!hasRandr_) return false;
    bool changed = false;
    XEvent event;
    while (XCheckTypedEvent(display_, eventBase_ + RRScreenChangeNotify, &event) ||
           XCheckTypedEvent(display_, eventBase_ + RRNotify, &event)) {
      changed = true;
    }
    return changed;
  }

  void Read() {
    Window root = 0;
    int x = 0;
    int y = 0;
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int border = 0;
    unsigned int depth = 0;
    // The root's geometry rather than DisplayWidth, which keeps the size
    // the connection started with.
    XGetGeometry(display_, root_, &root, &x, &y, &width, &height, &border, &depth);
    const int32_t w = std::max(1, static_cast<int32_t>(width));
    const int32_t h = std::max(1, static_cast<int32_t>(height));
    DesktopLayout layout = SingleScreenLayout(w, h);
    if (hasRandr_) {
      const ScreenRect screen = ClipToBox(CalibratedMonitor(), w, h);
      if (screen.width > 0 && screen.height > 0) layout.screen = screen;
    }
    if (!(layout == layout_)) Log(Describe(layout));
    layout_ = layout;
    readAgainAtNs_ = QueryPerformanceCounter() + kReadAgainNs;
  }

  // The primary monitor, else the first listed; empty without monitors.
  ScreenRect CalibratedMonitor() {
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display_, root_, True, &count);
    const XRRMonitorInfo* chosen = count > 0 ? &monitors[0] : nullptr;
    for (int i = 0; i < count; ++i) {
      if (monitors[i].primary) chosen = &monitors[i];
    }
    const ScreenRect rect = chosen != nullptr
                                ? ScreenRect{chosen->x, chosen->y, chosen->width, chosen->height}
                                : ScreenRect{0, 0, 0, 0};
    if (monitors != nullptr) XRRFreeMonitors(monitors);
    return rect;
  }

  Display* display_;
  Window root_;
  bool hasRandr_ = false;
  int eventBase_ = 0;
  DesktopLayout layout_{0, 0, {0, 0, 0, 0}};
  int64_t readAgainAtNs_ = 0;  // of the installed clock
};

// A connection of the layout's own.
class OwnedXDesktopLayout : public DesktopLayoutSource {
 public:
  explicit OwnedXDesktopLayout(Display* display) : display_(display), layout_(display) {}
  ~OwnedXDesktopLayout() override { XCloseDisplay(display_); }
  OwnedXDesktopLayout(const OwnedXDesktopLayout&) = delete;
  OwnedXDesktopLayout& operator=(const OwnedXDesktopLayout&) = delete;

  DesktopLayout Current() override { return layout_.Current(); }

 private:
  Display* display_;
  XDesktopLayout layout_;
};

}  // namespace

std::unique_ptr<DesktopLayoutSource> MakeXDesktopLayout(Display* display) {
  return std::make_unique<XDesktopLayout>(display);
}

std::unique_ptr<DesktopLayoutSource> OpenXDesktopLayout(const char* displayName) {
  Display* display = XOpenDisplay(displayName);
  if (display == nullptr) return nullptr;
  return std::make_unique<OwnedXDesktopLayout>(display);
}

}  // namespace lumeno::platform
