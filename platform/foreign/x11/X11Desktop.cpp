// The desktop on Xlib. The top-level windows, their titles and map states
// are cached and kept current by the server's events, so that looking for a
// window every camera frame costs no round trip while nothing changes.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foreign.h"
#include "platform/system.h"
#include "xlib/ErrorTrap.h"

// Xlib has been thread-safe on its own since libX11 1.8; each object here
// owns its connection and one thread uses it, so XInitThreads (unsafe once
// other connections exist) is not called.

namespace lumeno::platform {
namespace {

// On the root: _NET_CLIENT_LIST changes, and the root's children coming and
// going (the top-level windows when no window manager runs).
constexpr long kRootMask = PropertyChangeMask | SubstructureNotifyMask;
// On every watched window: title changes, map state, reparenting, its end.
constexpr long kWatchMask = PropertyChangeMask | StructureNotifyMask;
// Properties are read up to 64 KiB; longer titles count as unreadable.
constexpr long kMaxPropertyWords = 16384;
// Far deeper than any window manager nests its frames.
constexpr int kMaxAncestors = 16;

std::string Latin1ToUtf8(const std::string& latin1) {
  std::string utf8;
  utf8.reserve(latin1.size());
  for (const char c : latin1) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      utf8 += c;
    } else {
      utf8 += static_cast<char>(0xC0 | (b >> 6));
      utf8 += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return utf8;
}

struct TopLevel {
  explicit TopLevel(Window window) : id(window) {}
  Window id;
  std::string title;  // UTF-8
  bool titleStale = true;
  bool viewable = false;
  bool viewStale = true;
  bool ancestorsWatched = false;
};

class X11Desktop final : public ForeignDesktop {
 public:
  explicit X11Desktop(Display* display) : display_(display), root_(DefaultRootWindow(display)) {
    ErrorTrap::Add(display_);
    char netClientList[] = "_NET_CLIENT_LIST";
    char netWmName[] = "_NET_WM_NAME";
    char utf8String[] = "UTF8_STRING";
    char message[sizeof kForeignMessageAtom];
    std::copy(std::begin(kForeignMessageAtom), std::end(kForeignMessageAtom), message);
    char* names[] = {netClientList, netWmName, utf8String, message};
    Atom atoms[4] = {};
    XInternAtoms(display_, names, 4, False, atoms);
    netClientList_ = atoms[0];
    netWmName_ = atoms[1];
    utf8String_ = atoms[2];
    messageAtom_ = atoms[3];
    XSelectInput(display_, root_, kRootMask);
    XFlush(display_);
  }

  ~X11Desktop() override {
    XCloseDisplay(display_);
    ErrorTrap::Remove(display_);
  }

  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;

  ForeignWindow FindWindowByTitle(std::string_view title) override {
    DrainEvents();
    if (listStale_) RescanList();
    for (TopLevel& window : windows_) {
      if (window.titleStale) RefreshTitle(window);
      if (window.title == title) return static_cast<ForeignWindow>(window.id);
    }
    return 0;
  }

  bool IsWindowVisible(ForeignWindow window) override {
    if (window == 0) return false;
    DrainEvents();
    if (TopLevel* watched = Find(window)) {
      if (watched->viewStale) RefreshView(*watched);
      return watched->viewable;
    }
    return IsMappedAndViewable(window);
  }

  bool PostMessage(ForeignWindow window, UINT message, WPARAM wParam, LPARAM lParam) override {
    if (window == 0) return false;
    XEvent event{};
    XClientMessageEvent& client = event.xclient;
    client.type = ClientMessage;
    client.display = display_;
    client.window = window;
    client.message_type = messageAtom_;
    client.format = 32;
    client.data.l[0] = static_cast<long>(message);
    client.data.l[1] = static_cast<long>(static_cast<uint32_t>(wParam));
    client.data.l[2] = static_cast<long>(static_cast<uint32_t>(lParam));
    // No event mask: the event goes to the client that made the window.
    const Status queued = XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
    return queued != 0;
  }

  UINT RegisterWindowMessage(std::string_view name) override {
    if (name.empty() || name.find('\0') != std::string_view::npos) return 0;
    const std::string terminated(name);
    return static_cast<UINT>(XInternAtom(display_, terminated.c_str(), False));
  }

 private:
  // Takes what the server reported since the last call, without waiting.
  void DrainEvents() {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      HandleEvent(event);
    }
  }

  void HandleEvent(const XEvent& event) {
    switch (event.type) {
      case PropertyNotify:
        OnPropertyChange(event.xproperty);
        break;
      case CreateNotify:
        if (!usingClientList_ && event.xcreatewindow.parent == root_) {
          Watch(event.xcreatewindow.window);
        }
        break;
      case DestroyNotify:
        if (!Forget(event.xdestroywindow.window)) MarkViewsStale();
        break;
      case ReparentNotify:
        OnReparent(event.xreparent);
        break;
      case MapNotify:
        OnMapChange(event.xmap.window);
        break;
      case UnmapNotify:
        OnMapChange(event.xunmap.window);
        break;
      default:
        break;
    }
  }

  void OnPropertyChange(const XPropertyEvent& e) {
    if (e.window == root_) {
      if (e.atom == netClientList_) listStale_ = true;
      return;
    }
    if (e.atom != netWmName_ && e.atom != XA_WM_NAME) return;
    if (TopLevel* window = Find(e.window)) window->titleStale = true;
  }

  void OnReparent(const XReparentEvent& e) {
    if (!usingClientList_) {
      // Without a window manager the top-level windows are the root's children.
      if (e.parent == root_) {
        Watch(e.window);
      } else {
        Forget(e.window);
      }
      return;
    }
    if (TopLevel* window = Find(e.window)) {
      window->viewStale = true;
      window->ancestorsWatched = false;
    } else {
      MarkViewsStale();  // a frame of a watched window may have moved
    }
  }

  // A watched window's own map state changed, or one of its ancestors' did:
  // a client inside an unmapped frame is mapped but not viewable.
  void OnMapChange(Window id) {
    if (TopLevel* window = Find(id)) {
      window->viewStale = true;
    } else {
      MarkViewsStale();
    }
  }

  void MarkViewsStale() {
    for (TopLevel& window : windows_) window.viewStale = true;
  }

  TopLevel* Find(Window id) {
    for (TopLevel& window : windows_) {
      if (window.id == id) return &window;
    }
    return nullptr;
  }

  // Events are selected before anything is read from the window, so no
  // change after the read goes unseen.
  void Watch(Window id) {
    if (id == 0 || id == root_ || Find(id) != nullptr) return;
    XSelectInput(display_, id, kWatchMask);
    windows_.emplace_back(id);
  }

  bool Forget(Window id) {
    auto it = std::find_if(windows_.begin(), windows_.end(),
                           [id](const TopLevel& w) { return w.id == id; });
    if (it == windows_.end()) return false;
    windows_.erase(it);
    return true;
  }

  // The window manager's client list when there is one, else the root's
  // children. Windows seen before keep what was read about them.
  void RescanList() {
    listStale_ = false;  // a change from here on marks it again
    std::vector<Window> ids;
    usingClientList_ = ReadClientList(&ids);
    if (!usingClientList_) ReadRootChildren(&ids);
    std::vector<TopLevel> previous = std::move(windows_);
    windows_.clear();
    for (const Window id : ids) {
      if (id == 0 || id == root_ || Find(id) != nullptr) continue;
      auto seen = std::find_if(previous.begin(), previous.end(),
                               [id](const TopLevel& w) { return w.id == id; });
      if (seen != previous.end()) {
        windows_.push_back(std::move(*seen));
        seen->id = 0;
      } else {
        Watch(id);
      }
    }
  }

  bool ReadClientList(std::vector<Window>* ids) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int rc = XGetWindowProperty(display_, root_, netClientList_, 0, kMaxPropertyWords, False,
                                      XA_WINDOW, &type, &format, &count, &after, &data);
    const bool present = rc == Success && type == XA_WINDOW && format == 32;
    if (present && data != nullptr) {
      // Xlib hands out 32-bit items as longs.
      const auto* items = reinterpret_cast<const unsigned long*>(data);
      ids->assign(items, items + count);
    }
    if (data != nullptr) XFree(data);
    return present;
  }

  void ReadRootChildren(std::vector<Window>* ids) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_, root_, &root, &parent, &children, &count) != 0 &&
        children != nullptr) {
      ids->assign(children, children + count);  // bottom to top
    }
    if (children != nullptr) XFree(children);
  }

  void RefreshTitle(TopLevel& window) {
    window.titleStale = false;
    std::string text;
    Atom type = None;
    if (ReadText(window.id, netWmName_, utf8String_, &text, &type) && type == utf8String_) {
      window.title = std::move(text);
    } else if (ReadText(window.id, XA_WM_NAME, AnyPropertyType, &text, &type)) {
      // STRING is Latin-1; other encodings are kept as they are, which
      // serves ASCII titles.
      window.title = type == XA_STRING ? Latin1ToUtf8(text) : std::move(text);
    } else {
      window.title.clear();
    }
  }

  // An 8-bit property of the given type (AnyPropertyType: any), whole.
  bool ReadText(Window id, Atom property, Atom wanted, std::string* text, Atom* type) {
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    *type = None;
    const int rc = XGetWindowProperty(display_, id, property, 0, kMaxPropertyWords, False, wanted,
                                      type, &format, &count, &after, &data);
    const bool ok = rc == Success && *type != None && format == 8 && after == 0;
    if (ok) {
      text->clear();
      if (data != nullptr) text->assign(reinterpret_cast<const char*>(data), count);
    }
    if (data != nullptr) XFree(data);
    return ok;
  }

  void RefreshView(TopLevel& window) {
    window.viewStale = false;
    if (!window.ancestorsWatched) {
      WatchAncestors(window.id);
      window.ancestorsWatched = true;
    }
    window.viewable = IsMappedAndViewable(window.id);
  }

  // A client inside a frame is viewable only while the frame is mapped;
  // watching the frames brings their map changes in as events.
  void WatchAncestors(Window id) {
    Window current = id;
    for (int depth = 0; depth < kMaxAncestors; ++depth) {
      Window root = 0;
      Window parent = 0;
      Window* children = nullptr;
      unsigned int count = 0;
      const Status ok = XQueryTree(display_, current, &root, &parent, &children, &count);
      if (children != nullptr) XFree(children);
      if (ok == 0 || parent == 0 || parent == root_) return;
      XSelectInput(display_, parent, kWatchMask);
      current = parent;
    }
  }

  bool IsMappedAndViewable(Window id) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display_, id, &attributes) != 0 &&
           attributes.map_state == IsViewable;
  }

  Display* display_;
  Window root_;
  Atom netClientList_ = None;
  Atom netWmName_ = None;
  Atom utf8String_ = None;
  Atom messageAtom_ = None;
  bool listStale_ = true;
  bool usingClientList_ = false;
  std::vector<TopLevel> windows_;  // in client-list or stacking order
};

}  // namespace

std::unique_ptr<ForeignDesktop> ForeignDesktop::Open() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    DebugOutput("foreign: x11: cannot open the display ($DISPLAY)\n");
    return nullptr;
  }
  return std::make_unique<X11Desktop>(display);
}

}  // namespace lumeno::platform
