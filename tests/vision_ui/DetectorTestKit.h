// Shared pieces of the screen area detector's window-system tests: the
// process's application on a 1024 x 768 offscreen screen, a window that
// records the detection-finished messages, a frame loop that feeds the
// detector as the capture thread would, and a reader for the debug BMPs.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "FileBytes.h"
#include "ScreenAreaDetector.h"
#include "TempDir.h"
#include "Vistrel.h"
#include "platform/ui.h"

namespace lumeno::test {

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;

// Made on first use on the test's main thread, which becomes the UI thread.
inline QApplication& UiApp() {
  static QApplication* app = [] {
    static TempDir configDir;  // read when the application starts
    const std::filesystem::path config = configDir.path() / "screen.json";
    std::ofstream(config) << "{\"screens\": [{\"name\": \"Test\", \"x\": 0, \"y\": 0, "
                          << "\"width\": " << kScreenWidth << ", \"height\": " << kScreenHeight
                          << ", \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}";
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + config.c_str());
    static int argc = 1;
    static char name[] = "test_vision_ui";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);  // lives until the process ends
  }();
  return *app;
}

// A window of the calling thread that keeps every detection-finished message.
class FinishedMessages {
 public:
  FinishedMessages() {
    window_ = CreateMessageWindow([this](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
      if (m == kMsgScreenDetectFinished) got_.push_back({w, l});
      return 0;
    });
  }
  ~FinishedMessages() { DestroyWindow(window_); }
  FinishedMessages(const FinishedMessages&) = delete;
  FinishedMessages& operator=(const FinishedMessages&) = delete;

  struct Message {
    WPARAM wParam;
    LPARAM lParam;
  };

  HWND window() const { return window_; }
  const std::vector<Message>& got() const { return got_; }

  // Delivers what was posted to this thread: through the Qt loop when the
  // thread runs one, else through the platform queue.
  static void Pump() {
    if (QCoreApplication::instance() != nullptr) {
      QCoreApplication::processEvents();
      return;
    }
    MSG msg;
    while (PeekMessage(&msg, PM_REMOVE)) DispatchMessage(&msg);
  }

 private:
  HWND window_ = nullptr;
  std::vector<Message> got_;
};

// Frame n (from 1) is made by makeFrame and handed to the sink, then posted
// messages are delivered and afterFrame looks. Stops after the frame in
// which the first message arrived, or after maxFrames. Returns that frame's
// number, 0 when no message came.
inline int FeedUntilFinished(
    INewFrameEventSink& sink, FinishedMessages& messages, int maxFrames,
    const std::function<void(int, CImageFrameT<unsigned short>&)>& makeFrame,
    const std::function<void(int)>& afterFrame = {}) {
  CImageFrameT<unsigned short> frame;
  for (int n = 1; n <= maxFrames; ++n) {
    makeFrame(n, frame);
    sink.OnNewFrame(frame);
    FinishedMessages::Pump();
    if (afterFrame) afterFrame(n);
    if (!messages.got().empty()) return n;
  }
  return 0;
}

// A frame of constant luma (chroma 0x80, as YUY2 pairs carry it).
inline void FillFrame(CImageFrameT<unsigned short>& frame, int width, int height, uint8_t luma) {
  frame.Create(width, height, 2);
  for (int32_t i = 0; i < frame.Count(); ++i)
    frame.Data()[i] = static_cast<unsigned short>(0x8000 | luma);
}

// What a camera would see of a lit screen: a bright rectangle on a dark
// background up to the white frame (the 91st), then the dark background.
inline constexpr int kSceneWidth = 640;
inline constexpr int kSceneHeight = 480;
inline constexpr RECT kLitRect{100, 50, 300, 250};

inline void LitRectangleScene(int n, CImageFrameT<unsigned short>& frame) {
  FillFrame(frame, kSceneWidth, kSceneHeight, 20);
  if (n > 91) return;
  for (int y = kLitRect.top; y < kLitRect.bottom; ++y)
    for (int x = kLitRect.left; x < kLitRect.right; ++x)
      frame.Data()[y * kSceneWidth + x] = 0x8000 | 200;
}

// The grey levels of a 24-bit bottom-up BMP, rows from the top; empty when
// the file is not one.
struct GreyBitmap {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

inline GreyBitmap ReadGreyBmp(const std::filesystem::path& path) {
  const std::vector<uint8_t> b = ReadFileBytes(path);
  GreyBitmap out;
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M' || Le16(b, 28) != 24) return out;
  const uint32_t offset = Le32(b, 10);
  const int width = static_cast<int32_t>(Le32(b, 18));
  const int height = static_cast<int32_t>(Le32(b, 22));
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
  if (width <= 0 || height <= 0 || b.size() < offset + stride * height) return out;
  out.width = width;
  out.height = height;
  out.pixels.resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = b.data() + offset + stride * static_cast<size_t>(height - 1 - y);
    for (int x = 0; x < width; ++x) out.pixels[static_cast<size_t>(y) * width + x] = row[x * 3];
  }
  return out;
}

}  // namespace lumeno::test
