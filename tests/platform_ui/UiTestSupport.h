// Shared pieces of the window-system tests: the process's QApplication, a
// way to run its event loop until something happened, and a worker thread
// that serves its own message queue.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <utility>

#include "QtEventLoop.h"
#include "platform/ui.h"

namespace lumeno::test {

// The process's application, made on first use on the calling thread (the
// test's main thread). Runs on the offscreen platform unless told otherwise.
inline QApplication& UiApp() {
  static QApplication* app = [] {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "test_platform_ui";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);  // lives until the process ends
  }();
  return *app;
}

// Polls done() without serving any queue; false if it never held.
inline bool SpinUntil(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(HangGuardMs());
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A thread that makes one window with proc and serves its queue with
// GetMessage / DispatchMessage until WM_QUIT. Thread messages (null hwnd)
// go to onThreadMessage, called on that thread.
class LoopThread {
 public:
  explicit LoopThread(WindowProc proc, std::function<void(const MSG&)> onThreadMessage = {}) {
    std::promise<std::pair<HWND, uint32_t>> ready;
    auto started = ready.get_future();
    thread_ = std::thread(
        [&ready, proc = std::move(proc), onThreadMessage = std::move(onThreadMessage)]() mutable {
          const HWND window = CreateMessageWindow(
              [proc = std::move(proc)](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                if (m == kRunMessage)
                  return (*reinterpret_cast<const std::function<LRESULT()>*>(l))();
                return proc(h, m, w, l);
              });
          ready.set_value({window, lumeno::platform::CurrentThreadId()});
          MSG msg;
          while (GetMessage(&msg)) {
            if (!msg.hwnd && onThreadMessage) onThreadMessage(msg);
            DispatchMessage(&msg);
          }
        });
    std::tie(window_, threadId_) = started.get();
  }

  ~LoopThread() {
    PostThreadMessage(threadId_, WM_QUIT, 0, 0);
    thread_.join();
  }

  // Runs call on the loop thread (through a sent message) and returns its result.
  LRESULT Run(const std::function<LRESULT()>& call) const {
    return SendMessage(window_, kRunMessage, 0, reinterpret_cast<LPARAM>(&call));
  }

  HWND window() const { return window_; }
  uint32_t threadId() const { return threadId_; }

 private:
  static constexpr UINT kRunMessage = WM_APP + 0x3FFF;

  std::thread thread_;
  HWND window_ = nullptr;
  uint32_t threadId_ = 0;
};

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override { UiApp(); }
};

}  // namespace lumeno::test
