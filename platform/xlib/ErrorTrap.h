// Xlib's error handlers are one per process. Ours swallow the errors of the
// platform's own connections, where every request that can fail is checked
// (a window that vanished between two requests is routine), and pass all
// other connections' errors to the handlers they replaced.
#pragma once

#include <X11/Xlib.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace lumeno::platform {

class ErrorTrap {
 public:
  // From now until Remove, display's protocol errors are swallowed and the
  // last one's code kept for TakeError. With survivesLoss, a broken
  // connection (the server ended) marks display lost instead of ending the
  // process; every later Xlib call on it returns at once.
  static void Add(Display* display, bool survivesLoss = false) {
    ErrorTrap& trap = Instance();
    std::lock_guard lock(trap.mutex_);
    if (!trap.installed_) {
      trap.previous_ = XSetErrorHandler(&ErrorTrap::Handle);
      trap.previousIo_ = XSetIOErrorHandler(&ErrorTrap::HandleIo);
      trap.installed_ = true;
    }
    trap.entries_.push_back({display, 0, survivesLoss, false});
    if (survivesLoss)
      XSetIOErrorExitHandler(
          display, [](Display*, void*) {}, nullptr);
  }

  static void Remove(Display* display) {
    ErrorTrap& trap = Instance();
    std::lock_guard lock(trap.mutex_);
    std::erase_if(trap.entries_, [display](const Entry& e) { return e.display == display; });
  }

  // The code of display's last error since the previous call, 0 if none.
  static int TakeError(Display* display) {
    ErrorTrap& trap = Instance();
    std::lock_guard lock(trap.mutex_);
    Entry* entry = trap.Find(display);
    if (entry == nullptr) return 0;
    const int code = entry->lastError;
    entry->lastError = 0;
    return code;
  }

  static bool Lost(Display* display) {
    ErrorTrap& trap = Instance();
    std::lock_guard lock(trap.mutex_);
    const Entry* entry = trap.Find(display);
    return entry != nullptr && entry->lost;
  }

 private:
  struct Entry {
    Display* display;
    int lastError;
    bool survivesLoss;
    bool lost;
  };

  // Never destroyed: connections closed by other objects' destructors at
  // exit still pass through the handlers.
  static ErrorTrap& Instance() {
    static ErrorTrap* trap = new ErrorTrap;
    return *trap;
  }

  Entry* Find(Display* display) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [display](const Entry& e) { return e.display == display; });
    return it != entries_.end() ? &*it : nullptr;
  }

  // Both run inside Xlib on the thread using display and call no Xlib.
  static int Handle(Display* display, XErrorEvent* error) {
    ErrorTrap& trap = Instance();
    XErrorHandler previous = nullptr;
    {
      std::lock_guard lock(trap.mutex_);
      if (Entry* entry = trap.Find(display)) {
        entry->lastError = error->error_code;
        return 0;
      }
      previous = trap.previous_;
    }
    return previous != nullptr ? previous(display, error) : 0;
  }

  static int HandleIo(Display* display) {
    ErrorTrap& trap = Instance();
    XIOErrorHandler previous = nullptr;
    {
      std::lock_guard lock(trap.mutex_);
      Entry* entry = trap.Find(display);
      if (entry != nullptr && entry->survivesLoss) {
        entry->lost = true;
        return 0;
      }
      previous = trap.previousIo_;
    }
    return previous != nullptr ? previous(display) : 0;
  }

  std::mutex mutex_;  // guards entries_, the previous handlers and installed_
  std::vector<Entry> entries_;
  XErrorHandler previous_ = nullptr;
  XIOErrorHandler previousIo_ = nullptr;
  bool installed_ = false;
};

}  // namespace lumeno::platform
