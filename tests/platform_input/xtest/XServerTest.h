// A test suite on a private Xvfb: $DISPLAY names it during each test, and a
// connection of the test's own reads the pointer and receives button events.
#pragma once

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ScopedEnv.h"
#include "SuiteXvfb.h"

namespace lumeno::test {

struct PointerState {
  int x;
  int y;
  unsigned int buttons;  // Button1Mask ... Button5Mask
};

struct ButtonEvent {
  unsigned int button;
  bool press;
  friend bool operator==(const ButtonEvent&, const ButtonEvent&) = default;
};

class XServerTest : public ::testing::Test {
 protected:
  static constexpr unsigned int kButtonMasks =
      Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask;

  static void SetUpTestSuite() { xvfb_.Start(); }
  static void TearDownTestSuite() { xvfb_.Stop(); }

  void SetUp() override {
    LUMENO_USE_SUITE_XVFB(xvfb_, env_);
    probe_ = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(probe_, nullptr) << "cannot connect to " << xvfb_.display();
  }
  void TearDown() override {
    if (probe_ != nullptr) XCloseDisplay(probe_);
  }

  static const std::string& display() { return xvfb_.display(); }

  PointerState Pointer() {
    Window root = 0;
    Window child = 0;
    int rootX = -1;
    int rootY = -1;
    int winX = 0;
    int winY = 0;
    unsigned int mask = 0;
    XQueryPointer(probe_, DefaultRootWindow(probe_), &root, &child, &rootX, &rootY, &winX, &winY,
                  &mask);
    return {rootX, rootY, mask & kButtonMasks};
  }

  // A window over the whole screen that reports button presses and
  // releases to this test.
  void WatchButtons() {
    XSetWindowAttributes attributes{};
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask;
    watcher_ = XCreateWindow(probe_, DefaultRootWindow(probe_), 0, 0, XvfbServer::kWidth,
                             XvfbServer::kHeight, 0, CopyFromParent, InputOnly, CopyFromParent,
                             CWEventMask, &attributes);
    XMapWindow(probe_, watcher_);
    XSync(probe_, False);
  }

  // The button events the watching window has had since the last call; a
  // backend's record has reached the server when its Send returns.
  std::vector<ButtonEvent> TakeButtonEvents() {
    XSync(probe_, False);
    std::vector<ButtonEvent> events;
    while (XPending(probe_) > 0) {
      XEvent e;
      XNextEvent(probe_, &e);
      if (e.type == ButtonPress || e.type == ButtonRelease)
        events.push_back({e.xbutton.button, e.type == ButtonPress});
    }
    return events;
  }

  inline static SuiteXvfb xvfb_;

  ScopedEnv env_;
  Display* probe_ = nullptr;
  Window watcher_ = 0;
};

}  // namespace lumeno::test
