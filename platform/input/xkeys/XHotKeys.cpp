// Hot keys as passive key grabs on the root window, on a connection of
// their own that a thread of theirs reads. The server delivers a grabbed
// combination to us alone, auto-repeat presses included; no other key of
// the session is ever seen here.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/hotkeys.h"
#include "platform/system.h"
#include "platform/ui.h"
#include "xlib/ErrorTrap.h"

namespace lumeno::platform {
namespace {

constexpr UINT kKnownModifiers = MOD_ALT | MOD_CONTROL | MOD_SHIFT;
constexpr unsigned int kModifierBits =
    ShiftMask | LockMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;

KeySym KeySymOf(UINT virtualKey) {
  if (virtualKey >= 'A' && virtualKey <= 'Z') return XK_a + (virtualKey - 'A');
  if (virtualKey >= '0' && virtualKey <= '9') return XK_0 + (virtualKey - '0');
  if (virtualKey >= VK_F1 && virtualKey < VK_F1 + 12) return XK_F1 + (virtualKey - VK_F1);
  struct Pair {
    WPARAM virtualKey;
    KeySym sym;
  };
  static constexpr Pair kOthers[] = {
      {VK_BACK, XK_BackSpace}, {VK_TAB, XK_Tab},      {VK_RETURN, XK_Return},
      {VK_ESCAPE, XK_Escape},  {VK_SPACE, XK_space},  {VK_PRIOR, XK_Prior},
      {VK_NEXT, XK_Next},      {VK_END, XK_End},      {VK_HOME, XK_Home},
      {VK_LEFT, XK_Left},      {VK_UP, XK_Up},        {VK_RIGHT, XK_Right},
      {VK_DOWN, XK_Down},      {VK_DELETE, XK_Delete}};
  for (const Pair& p : kOthers) {
    if (p.virtualKey == virtualKey) return p.sym;
  }
  return NoSymbol;
}

void Log(const char* text) {
  DebugOutput((std::string("input: hot keys: ") + text + "\n").c_str());
}

struct HotKey {
  HWND window;
  int id;
  UINT modifiers;
  UINT virtualKey;
  KeyCode keycode;
  unsigned int xModifiers;
};

struct Post {
  HWND window;
  int id;
  LPARAM lParam;
};

class HotKeyGrabs {
 public:
  static HotKeyGrabs& Instance() {
    static HotKeyGrabs grabs;
    return grabs;
  }

  ~HotKeyGrabs() {
    std::lock_guard calls(calls_);
    Disconnect();
  }

  bool Register(HWND window, int id, UINT modifiers, UINT virtualKey) {
    if (window == nullptr || (modifiers & ~kKnownModifiers) != 0) return false;
    const KeySym sym = KeySymOf(virtualKey);
    if (sym == NoSymbol) return false;
    std::lock_guard calls(calls_);
    if (!Connected() && !Connect()) return false;
    std::lock_guard lock(mutex_);
    for (const HotKey& k : keys_) {
      if (k.window == window && k.id == id) return false;
    }
    const KeyCode keycode = XKeysymToKeycode(display_, sym);
    if (keycode == 0) return false;
    const unsigned int xModifiers = XModifiersOf(modifiers);
    for (const HotKey& k : keys_) {
      if (k.keycode == keycode && k.xModifiers == xModifiers) return false;
    }
    if (!Grab(keycode, xModifiers)) return false;
    keys_.push_back({window, id, modifiers, virtualKey, keycode, xModifiers});
    Wake();  // the sync may have queued events the reader's poll cannot see
    return true;
  }

  bool Unregister(HWND window, int id) {
    std::lock_guard calls(calls_);
    bool found = false;
    bool empty = false;
    {
      std::lock_guard lock(mutex_);
      for (auto it = keys_.begin(); it != keys_.end(); ++it) {
        if (it->window != window || it->id != id) continue;
        if (!ErrorTrap::Lost(display_)) Ungrab(it->keycode, it->xModifiers);
        keys_.erase(it);
        found = true;
        break;
      }
      empty = keys_.empty();
    }
    // Without hot keys nothing holds the connection: a server that ends
    // (or another $DISPLAY) is no concern of ours until the next Register.
    if (empty) Disconnect();
    return found;
  }

 private:
  HotKeyGrabs() = default;

  // Under calls_.
  bool Connected() {
    if (display_ == nullptr) return false;
    if (!ErrorTrap::Lost(display_)) return true;
    Log("the X connection was lost; its hot keys are gone");
    Disconnect();
    return false;
  }

  // Under calls_.
  bool Connect() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
      Log("no X display");
      return false;
    }
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
      XCloseDisplay(display);
      return false;
    }
    ErrorTrap::Add(display, true);
    display_ = display;
    root_ = DefaultRootWindow(display);
    ReadModifierMap();
    stop_ = false;
    reader_ = std::thread([this] { ReadEvents(); });
    return true;
  }

  // Under calls_; the reader takes mutex_, so it is not held here.
  void Disconnect() {
    if (display_ == nullptr) return;
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      keys_.clear();
    }
    Wake();
    reader_.join();
    XCloseDisplay(display_);
    ErrorTrap::Remove(display_);
    ::close(wake_);
    display_ = nullptr;
    wake_ = -1;
  }

  // Which modifier bits Alt, NumLock and ScrollLock are on here.
  void ReadModifierMap() {
    altMask_ = Mod1Mask;
    unsigned int lockMasks[3] = {LockMask, 0, 0};
    XModifierKeymap* map = XGetModifierMapping(display_);
    for (int modifier = 0; map != nullptr && modifier < 8; ++modifier) {
      for (int i = 0; i < map->max_keypermod; ++i) {
        const KeyCode code = map->modifiermap[modifier * map->max_keypermod + i];
        if (code == 0) continue;
        const KeySym sym = XkbKeycodeToKeysym(display_, code, 0, 0);
        if (sym == XK_Num_Lock) lockMasks[1] = 1u << modifier;
        if (sym == XK_Scroll_Lock) lockMasks[2] = 1u << modifier;
        if (sym == XK_Alt_L || sym == XK_Alt_R) altMask_ = 1u << modifier;
      }
    }
    if (map != nullptr) XFreeModifiermap(map);
    lockMasks_ = lockMasks[0] | lockMasks[1] | lockMasks[2];
    // Every combination of the lock bits, none included.
    lockVariants_.clear();
    for (unsigned int subset = 0; subset < 8; ++subset) {
      unsigned int variant = 0;
      for (int bit = 0; bit < 3; ++bit) {
        if ((subset & (1u << bit)) != 0) variant |= lockMasks[bit];
      }
      if (std::find(lockVariants_.begin(), lockVariants_.end(), variant) == lockVariants_.end())
        lockVariants_.push_back(variant);
    }
  }

  unsigned int XModifiersOf(UINT modifiers) const {
    unsigned int mask = 0;
    if ((modifiers & MOD_SHIFT) != 0) mask |= ShiftMask;
    if ((modifiers & MOD_CONTROL) != 0) mask |= ControlMask;
    if ((modifiers & MOD_ALT) != 0) mask |= altMask_;
    return mask;
  }

  // Under mutex_. All lock variants or none: another client's grab of any
  // of them (BadAccess) gives back ours.
  bool Grab(KeyCode keycode, unsigned int xModifiers) {
    ErrorTrap::TakeError(display_);
    for (const unsigned int variant : lockVariants_)
      XGrabKey(display_, keycode, xModifiers | variant, root_, False, GrabModeAsync, GrabModeAsync);
    XSync(display_, False);
    const int error = ErrorTrap::TakeError(display_);
    if (error == 0 && !ErrorTrap::Lost(display_)) return true;
    Log(error == BadAccess ? "another program holds the combination" : "the grab failed");
    Ungrab(keycode, xModifiers);
    return false;
  }

  // Under mutex_.
  void Ungrab(KeyCode keycode, unsigned int xModifiers) {
    for (const unsigned int variant : lockVariants_)
      XUngrabKey(display_, keycode, xModifiers | variant, root_);
    XSync(display_, False);
    ErrorTrap::TakeError(display_);
  }

  void Wake() {
    const uint64_t one = 1;
    // A full counter wakes the reader as well, so a failed write is no loss.
    if (wake_ >= 0 && ::write(wake_, &one, sizeof one) < 0) return;
  }

  // The reader thread: presses of a grabbed combination become posts, made
  // with no lock held.
  void ReadEvents() {
    const int xfd = ConnectionNumber(display_);
    std::vector<Post> posts;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stop_) return;
        TakePresses(posts);
        if (ErrorTrap::Lost(display_)) return;
      }
      for (const Post& p : posts)
        PostMessage(p.window, WM_HOTKEY, static_cast<WPARAM>(p.id), p.lParam);
      posts.clear();
      std::array<pollfd, 2> fds{pollfd{xfd, POLLIN, 0}, pollfd{wake_, POLLIN, 0}};
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      uint64_t count = 0;
      if ((fds[1].revents & POLLIN) != 0 && ::read(wake_, &count, sizeof count) < 0) continue;
    }
  }

  // Under mutex_.
  void TakePresses(std::vector<Post>& posts) {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type != KeyPress) continue;
      const unsigned int held = event.xkey.state & kModifierBits & ~lockMasks_;
      for (const HotKey& k : keys_) {
        if (k.keycode == event.xkey.keycode && k.xModifiers == held) {
          posts.push_back({k.window, k.id,
                           MAKELPARAM(static_cast<uint16_t>(k.modifiers),
                                      static_cast<uint16_t>(k.virtualKey))});
        }
      }
    }
  }

  std::mutex calls_;  // one Register or Unregister at a time; guards the connection's life
  std::mutex mutex_;  // guards keys_, stop_ and every Xlib call while the reader runs
  Display* display_ = nullptr;
  Window root_ = 0;
  int wake_ = -1;
  std::thread reader_;
  bool stop_ = false;
  std::vector<HotKey> keys_;
  unsigned int altMask_ = Mod1Mask;
  unsigned int lockMasks_ = LockMask;
  std::vector<unsigned int> lockVariants_;
};

}  // namespace
}  // namespace lumeno::platform

bool RegisterHotKey(HWND window, int id, UINT modifiers, UINT virtualKey) {
  return lumeno::platform::HotKeyGrabs::Instance().Register(window, id, modifiers, virtualKey);
}

bool UnregisterHotKey(HWND window, int id) {
  return lumeno::platform::HotKeyGrabs::Instance().Unregister(window, id);
}
