// Hot keys on a private Xvfb: a second client holds the keyboard focus and
// types with XTest, as a user would in another program.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "HangGuard.h"
#include "ScopedEnv.h"
#include "SuiteXvfb.h"
#include "platform/hotkeys.h"
#include "platform/ui.h"

// clang-format off
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// clang-format on

namespace {

using lumeno::test::HangGuardMs;
using lumeno::test::ScopedEnv;
using lumeno::test::SuiteXvfb;

struct HotKeyPost {
  WPARAM id;
  LPARAM lParam;
  friend bool operator==(const HotKeyPost&, const HotKeyPost&) = default;
};

void PrintTo(const HotKeyPost& p, std::ostream* os) {
  *os << "{id " << p.id << ", modifiers " << LOWORD(p.lParam) << ", key " << HIWORD(p.lParam)
      << "}";
}

HotKeyPost PostOf(int id, UINT modifiers, UINT virtualKey) {
  return {static_cast<WPARAM>(id),
          MAKELPARAM(static_cast<uint16_t>(modifiers), static_cast<uint16_t>(virtualKey))};
}

// A message window on a thread serving its queue, keeping its WM_HOTKEY.
class HotKeyWindow {
 public:
  HotKeyWindow() {
    std::promise<void> ready;
    thread_ = std::thread([this, &ready] { Serve(ready); });
    ready.get_future().wait();
  }
  ~HotKeyWindow() {
    PostThreadMessage(threadId_, WM_QUIT, 0, 0);
    thread_.join();
  }
  HotKeyWindow(const HotKeyWindow&) = delete;
  HotKeyWindow& operator=(const HotKeyWindow&) = delete;

  HWND handle() const { return window_; }

  // Every post so far once there are count of them; what came when the
  // hang guard ended the wait otherwise.
  std::vector<HotKeyPost> WaitFor(size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::milliseconds(HangGuardMs()),
                      [&] { return posts_.size() >= count; });
    return posts_;
  }

  void Forget() {
    std::lock_guard lock(mutex_);
    posts_.clear();
  }

 private:
  void Serve(std::promise<void>& ready) {
    window_ = CreateMessageWindow([this](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
      if (m == WM_HOTKEY) {
        std::lock_guard lock(mutex_);
        posts_.push_back({w, l});
        arrived_.notify_all();
      }
      return 0;
    });
    threadId_ = lumeno::platform::CurrentThreadId();
    ready.set_value();
    MSG msg;
    while (GetMessage(&msg)) DispatchMessage(&msg);
    DestroyWindow(window_);
  }

  std::thread thread_;
  HWND window_ = nullptr;
  uint32_t threadId_ = 0;
  std::mutex mutex_;  // guards posts_
  std::condition_variable arrived_;
  std::vector<HotKeyPost> posts_;
};

// The error of the last request the typist checked; Xlib's handler is one
// per process and this one is installed before the platform's, which
// passes it the errors of other connections.
int typistError = 0;
int KeepTypistError(Display*, XErrorEvent* error) {
  typistError = error->error_code;
  return 0;
}

// Another program: its window has the keyboard focus, and it types.
class Typist {
 public:
  explicit Typist(const char* display) : display_(XOpenDisplay(display)) {
    if (display_ == nullptr) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 10, 10, 200, 200, 0, 0, 0);
    XSelectInput(display_, window_, KeyPressMask);
    XMapWindow(display_, window_);
    XSync(display_, False);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
  }
  ~Typist() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Typist(const Typist&) = delete;
  Typist& operator=(const Typist&) = delete;

  bool ok() const { return display_ != nullptr; }
  Display* display() { return display_; }
  KeyCode Code(KeySym sym) { return XKeysymToKeycode(display_, sym); }

  void Key(KeySym sym, bool press) {
    XTestFakeKeyEvent(display_, Code(sym), press ? True : False, CurrentTime);
    XSync(display_, False);
  }

  // Holds modifiers, presses and releases key, lets the modifiers go.
  void Type(const std::vector<KeySym>& modifiers, KeySym key) {
    for (const KeySym m : modifiers) Key(m, true);
    Key(key, true);
    Key(key, false);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) Key(*it, false);
  }

  // Types q and returns the keycodes of the presses the focused window got
  // before it; empty with failed set when q never came.
  std::vector<KeyCode> PressesBeforeQ(bool* failed) {
    Type({}, XK_q);
    const KeyCode q = Code(XK_q);
    std::vector<KeyCode> presses;
    for (;;) {
      if (XPending(display_) == 0) {
        pollfd p{ConnectionNumber(display_), POLLIN, 0};
        if (::poll(&p, 1, HangGuardMs()) <= 0) {
          *failed = true;
          return {};
        }
        continue;
      }
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type != KeyPress) continue;
      if (event.xkey.keycode == q) return presses;
      presses.push_back(static_cast<KeyCode>(event.xkey.keycode));
    }
  }

  // Grabs the combination on the root as the platform would; the X error code.
  int Grab(KeySym key, unsigned int modifiers) {
    typistError = 0;
    XGrabKey(display_, Code(key), modifiers, DefaultRootWindow(display_), False, GrabModeAsync,
             GrabModeAsync);
    XSync(display_, False);
    return typistError;
  }

  unsigned int LockedModifiers() {
    XkbStateRec state{};
    XkbGetState(display_, XkbUseCoreKbd, &state);
    return state.locked_mods;
  }

 private:
  Display* display_;
  Window window_ = 0;
};

const std::vector<KeySym> kCtrlShift = {XK_Control_L, XK_Shift_L};
const std::vector<KeySym> kCtrl = {XK_Control_L};

class HotKeysTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    XSetErrorHandler(&KeepTypistError);
    xvfb_.Start();
  }
  static void TearDownTestSuite() { xvfb_.Stop(); }

  void SetUp() override {
    LUMENO_USE_SUITE_XVFB(xvfb_, env_);
    typist_ = std::make_unique<Typist>(xvfb_.display().c_str());
    ASSERT_TRUE(typist_->ok()) << "cannot connect to " << xvfb_.display();
  }

  // The P presses the focused window got before the q that ends this call.
  int PressesOf(KeySym sym) {
    bool failed = false;
    const std::vector<KeyCode> presses = typist_->PressesBeforeQ(&failed);
    EXPECT_FALSE(failed) << "the focused window never got the q";
    return static_cast<int>(std::count(presses.begin(), presses.end(), typist_->Code(sym)));
  }

  inline static SuiteXvfb xvfb_;
  ScopedEnv env_;
  std::unique_ptr<Typist> typist_;
  HotKeyWindow window_;
};

TEST_F(HotKeysTest, aHotKeyPostsToItsWindowAndTheFocusedProgramNeverSeesTheKey) {
  struct Case {
    const char* name;
    int id;
    UINT modifiers;
    UINT virtualKey;
    std::vector<KeySym> held;
    KeySym key;
  };
  const Case cases[] = {
      {"ctrl+shift+p", 1, MOD_CONTROL | MOD_SHIFT, 'P', kCtrlShift, XK_p},
      {"ctrl+8", 2, MOD_CONTROL, '8', kCtrl, XK_8},
      {"alt+f5", 3, MOD_ALT, VK_F1 + 4, {XK_Alt_L}, XK_F5},
  };
  for (const Case& c : cases)
    ASSERT_TRUE(RegisterHotKey(window_.handle(), c.id, c.modifiers, c.virtualKey)) << c.name;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window_.Forget();
    typist_->Type(c.held, c.key);
    EXPECT_EQ(window_.WaitFor(1), std::vector<HotKeyPost>{PostOf(c.id, c.modifiers, c.virtualKey)});
    EXPECT_EQ(PressesOf(c.key), 0);
  }
  for (const Case& c : cases) EXPECT_TRUE(UnregisterHotKey(window_.handle(), c.id)) << c.name;
}

// Modifiers match exactly: the other combinations of the key reach the
// focused program and post nothing.
TEST_F(HotKeysTest, otherCombinationsOfTheKeyGoToTheFocusedProgram) {
  ASSERT_TRUE(RegisterHotKey(window_.handle(), 7, MOD_CONTROL | MOD_SHIFT, 'P'));
  const std::vector<std::vector<KeySym>> others = {
      {}, {XK_Shift_L}, kCtrl, {XK_Control_L, XK_Shift_L, XK_Alt_L}, {XK_Control_L, XK_Alt_L}};
  for (const std::vector<KeySym>& held : others) typist_->Type(held, XK_p);
  typist_->Type(kCtrlShift, XK_p);  // the marker: every earlier press was handled before it
  EXPECT_EQ(window_.WaitFor(1), std::vector<HotKeyPost>{PostOf(7, MOD_CONTROL | MOD_SHIFT, 'P')});
  EXPECT_EQ(PressesOf(XK_p), static_cast<int>(others.size()));
  EXPECT_TRUE(UnregisterHotKey(window_.handle(), 7));
}

TEST_F(HotKeysTest, aHotKeyFiresWithTheLockKeysOn) {
  struct Case {
    const char* name;
    std::vector<KeySym> locks;
  };
  const Case cases[] = {
      {"caps lock", {XK_Caps_Lock}},
      {"num lock", {XK_Num_Lock}},
      {"caps lock and num lock", {XK_Caps_Lock, XK_Num_Lock}},
  };
  ASSERT_TRUE(RegisterHotKey(window_.handle(), 4, MOD_CONTROL | MOD_SHIFT, 'P'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window_.Forget();
    for (const KeySym lock : c.locks) typist_->Type({}, lock);
    EXPECT_NE(typist_->LockedModifiers(), 0u) << "no lock engaged";
    typist_->Type(kCtrlShift, XK_p);
    EXPECT_EQ(window_.WaitFor(1), std::vector<HotKeyPost>{PostOf(4, MOD_CONTROL | MOD_SHIFT, 'P')});
    for (const KeySym lock : c.locks) typist_->Type({}, lock);
    EXPECT_EQ(typist_->LockedModifiers(), 0u);
  }
  EXPECT_TRUE(UnregisterHotKey(window_.handle(), 4));
}

// Another program's grab of the combination, even of one lock variant
// only, refuses it; what the platform had grabbed of it is given back.
TEST_F(HotKeysTest, aCombinationAnotherProgramHoldsIsRefused) {
  ASSERT_EQ(typist_->Grab(XK_g, ControlMask | Mod1Mask | LockMask), 0);
  EXPECT_FALSE(RegisterHotKey(window_.handle(), 5, MOD_CONTROL | MOD_ALT, 'G'));
  EXPECT_EQ(typist_->Grab(XK_g, ControlMask | Mod1Mask), 0) << "the plain variant stayed grabbed";
  EXPECT_EQ(typist_->Grab(XK_g, ControlMask | Mod1Mask), 0) << "a client may grab again";
  // The process goes on, and so do its other hot keys.
  ASSERT_TRUE(RegisterHotKey(window_.handle(), 6, MOD_CONTROL | MOD_ALT, 'H'));
  typist_->Type({XK_Control_L, XK_Alt_L}, XK_h);
  EXPECT_EQ(window_.WaitFor(1), std::vector<HotKeyPost>{PostOf(6, MOD_CONTROL | MOD_ALT, 'H')});
  EXPECT_NE(typist_->Grab(XK_h, ControlMask | Mod1Mask), 0) << "the platform does hold H";
  EXPECT_TRUE(UnregisterHotKey(window_.handle(), 6));
  EXPECT_FALSE(UnregisterHotKey(window_.handle(), 5));
}

// The server's auto-repeat repeats a key held through XTest as it does a
// real one: each repeated press posts again.
TEST_F(HotKeysTest, holdingTheCombinationPostsForEveryRepeatedPress) {
  Display* d = typist_->display();
  XAutoRepeatOn(d);
  ASSERT_TRUE(XkbSetAutoRepeatRate(d, XkbUseCoreKbd, 100, 20));
  XSync(d, False);
  ASSERT_TRUE(RegisterHotKey(window_.handle(), 8, MOD_CONTROL | MOD_SHIFT, 'P'));
  for (const KeySym m : kCtrlShift) typist_->Key(m, true);
  typist_->Key(XK_p, true);
  const std::vector<HotKeyPost> held = window_.WaitFor(3);
  typist_->Key(XK_p, false);
  for (const KeySym m : kCtrlShift) typist_->Key(m, false);
  ASSERT_GE(held.size(), 3u) << "one press, no repeats";
  for (const HotKeyPost& p : held) EXPECT_EQ(p, PostOf(8, MOD_CONTROL | MOD_SHIFT, 'P'));
  EXPECT_TRUE(UnregisterHotKey(window_.handle(), 8));
}

TEST_F(HotKeysTest, unregisteringGivesTheKeyBack) {
  ASSERT_TRUE(RegisterHotKey(window_.handle(), 1, MOD_CONTROL | MOD_SHIFT, 'P'));
  ASSERT_TRUE(RegisterHotKey(window_.handle(), 2, MOD_CONTROL, '8'));
  typist_->Type(kCtrlShift, XK_p);
  ASSERT_EQ(window_.WaitFor(1).size(), 1u);
  window_.Forget();
  EXPECT_TRUE(UnregisterHotKey(window_.handle(), 1));
  EXPECT_FALSE(UnregisterHotKey(window_.handle(), 1));
  typist_->Type(kCtrlShift, XK_p);
  typist_->Type(kCtrl, XK_8);  // the marker
  EXPECT_EQ(window_.WaitFor(1), std::vector<HotKeyPost>{PostOf(2, MOD_CONTROL, '8')});
  EXPECT_EQ(PressesOf(XK_p), 1);
  EXPECT_TRUE(UnregisterHotKey(window_.handle(), 2));
  // And the combination can be taken again.
  ASSERT_TRUE(RegisterHotKey(window_.handle(), 1, MOD_CONTROL | MOD_SHIFT, 'P'));
  EXPECT_TRUE(UnregisterHotKey(window_.handle(), 1));
}

TEST_F(HotKeysTest, registrationsThatCannotBeAreRefused) {
  ASSERT_TRUE(RegisterHotKey(window_.handle(), 1, MOD_CONTROL | MOD_SHIFT, 'P'));
  HotKeyWindow other;
  struct Case {
    const char* name;
    HWND window;
    int id;
    UINT modifiers;
    UINT virtualKey;
  };
  const Case cases[] = {
      {"the window's id again", window_.handle(), 1, MOD_CONTROL, 'Q'},
      {"the combination again", other.handle(), 1, MOD_CONTROL | MOD_SHIFT, 'P'},
      {"no such key", window_.handle(), 2, MOD_CONTROL, 0x07},
      {"an unknown modifier", window_.handle(), 3, 0x0100, 'Q'},
      {"no window", nullptr, 4, MOD_CONTROL, 'Q'},
  };
  for (const Case& c : cases)
    EXPECT_FALSE(RegisterHotKey(c.window, c.id, c.modifiers, c.virtualKey)) << c.name;
  EXPECT_FALSE(UnregisterHotKey(other.handle(), 1));
  EXPECT_TRUE(UnregisterHotKey(window_.handle(), 1));
}

TEST_F(HotKeysTest, withoutADisplayNothingIsRegistered) {
  ScopedEnv noDisplay;
  noDisplay.Set("DISPLAY", nullptr);
  EXPECT_FALSE(RegisterHotKey(window_.handle(), 1, MOD_CONTROL | MOD_SHIFT, 'P'));
  EXPECT_FALSE(UnregisterHotKey(window_.handle(), 1));
}

}  // namespace
