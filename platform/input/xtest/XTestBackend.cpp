// The XTest backend: fake pointer events on an X display of our own.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <string>

#include "InputBackendFactories.h"
#include "ScreenMapping.h"
#include "WheelDetents.h"
#include "XDesktopLayout.h"
#include "platform/system.h"

namespace lumeno::platform {
namespace {

constexpr unsigned int kButtonLeft = 1;
constexpr unsigned int kButtonMiddle = 2;
constexpr unsigned int kButtonRight = 3;
constexpr unsigned int kButtonWheelUp = 4;
constexpr unsigned int kButtonWheelDown = 5;

struct ButtonChange {
  uint32_t flag;
  unsigned int button;
  Bool down;
};

// In the order of the flags' bits, as the recorder describes them.
constexpr ButtonChange kButtonChanges[] = {
    {MOUSEEVENTF_LEFTDOWN, kButtonLeft, True},     {MOUSEEVENTF_LEFTUP, kButtonLeft, False},
    {MOUSEEVENTF_RIGHTDOWN, kButtonRight, True},   {MOUSEEVENTF_RIGHTUP, kButtonRight, False},
    {MOUSEEVENTF_MIDDLEDOWN, kButtonMiddle, True}, {MOUSEEVENTF_MIDDLEUP, kButtonMiddle, False},
};

std::string DisplayLabel(const char* displayName) {
  if (displayName != nullptr) return displayName;
  const char* fromEnv = std::getenv("DISPLAY");
  return fromEnv != nullptr ? fromEnv : "(DISPLAY unset)";
}

class XTestBackend : public InputBackend {
 public:
  explicit XTestBackend(Display* display)
      : display_(display), screen_(DefaultScreen(display)), layout_(MakeXDesktopLayout(display)) {}
  ~XTestBackend() override {
    layout_.reset();
    XCloseDisplay(display_);
  }
  XTestBackend(const XTestBackend&) = delete;
  XTestBackend& operator=(const XTestBackend&) = delete;

  const char* Name() const override { return "xtest"; }

  bool Send(const INPUT& input) override {
    const MOUSEINPUT& mi = input.mi;
    if ((mi.dwFlags & MOUSEEVENTF_MOVE) != 0) {
      if ((mi.dwFlags & MOUSEEVENTF_ABSOLUTE) == 0) return false;
      // The root window spans every monitor; the position is on the
      // calibrated one.
      const DesktopPixel p = DesktopPixelFromAbsolute(mi.dx, mi.dy, layout_->Current());
      XTestFakeMotionEvent(display_, screen_, p.x, p.y, CurrentTime);
    }
    for (const ButtonChange& b : kButtonChanges) {
      if ((mi.dwFlags & b.flag) != 0) XTestFakeButtonEvent(display_, b.button, b.down, CurrentTime);
    }
    if ((mi.dwFlags & MOUSEEVENTF_WHEEL) != 0) ClickWheel(wheel_.Add(WheelAmount(mi)));
    // A round trip rather than a flush: the record has then taken effect
    // for every other client, and records never pile up in our buffer.
    XSync(display_, False);
    return true;
  }

 private:
  // X has no wheel axis: one click of button 4 (up) or 5 (down) per detent.
  void ClickWheel(int32_t detents) {
    const unsigned int button = detents > 0 ? kButtonWheelUp : kButtonWheelDown;
    for (int64_t left = detents > 0 ? detents : -int64_t{detents}; left > 0; --left) {
      XTestFakeButtonEvent(display_, button, True, CurrentTime);
      XTestFakeButtonEvent(display_, button, False, CurrentTime);
    }
  }

  Display* display_;
  int screen_;
  std::unique_ptr<DesktopLayoutSource> layout_;  // on display_
  WheelDetents wheel_;
};

}  // namespace

std::unique_ptr<InputBackend> OpenXTestBackend(const char* displayName) {
  Display* display = XOpenDisplay(displayName);
  if (display == nullptr) {
    DebugOutput(("input: xtest: cannot open display " + DisplayLabel(displayName) + "\n").c_str());
    return nullptr;
  }
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
    DebugOutput(("input: xtest: display " + DisplayLabel(displayName) + " has no XTEST extension\n")
                    .c_str());
    XCloseDisplay(display);
    return nullptr;
  }
  return std::make_unique<XTestBackend>(display);
}

}  // namespace lumeno::platform
