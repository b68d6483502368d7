// What the tracker tests share: a data directory of their own, a calibration
// fitted to a known map, pen input recorded by the real recorder, and frames
// with bright boxes of exact sizes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "AppDirectories.h"
#include "CalibrationSet.h"
#include "FakeMountTable.h"
#include "HangGuard.h"
#include "PenInput.h"
#include "SettingsStore.h"
#include "SpotTracker.h"
#include "Switches.h"
#include "TempDir.h"
#include "Vistrel.h"
#include "platform/input.h"
#include "platform/ui.h"

namespace lumeno::test {

// A box of bright pixels: columns x .. x + w - 1, rows y .. y + h - 1.
struct Box {
  int x;
  int y;
  int w;
  int h;
  unsigned char luma = 255;
};

// A dark YUY2 frame (luma 0, chroma 0x80) with the boxes drawn in.
inline CImageFrameT<unsigned short> FrameWithBoxes(const std::vector<Box>& boxes, int width = 640,
                                                   int height = 480) {
  CImageFrameT<unsigned short> frame;
  frame.Create(width, height, 2);
  unsigned short* p = frame.Data();
  for (int i = 0; i < width * height; ++i) p[i] = 0x8000;
  for (const Box& b : boxes)
    for (int y = b.y; y < b.y + b.h; ++y)
      for (int x = b.x; x < b.x + b.w; ++x)
        if (x >= 0 && y >= 0 && x < width && y < height) p[y * width + x] = 0x8000 | b.luma;
  return frame;
}

// The camera centre of a box in sixteenths, as the tracker computes it.
inline POINT BoxCentre16(const Box& b) {
  const int64_t area = static_cast<int64_t>(b.w) * b.h;
  int64_t sumX = 0, sumY = 0;
  for (int y = b.y; y < b.y + b.h; ++y)
    for (int x = b.x; x < b.x + b.w; ++x) {
      sumX += x;
      sumY += y;
    }
  return POINT{static_cast<int32_t>(sumX * 16 / area), static_cast<int32_t>(sumY * 16 / area)};
}

// Collects the messages of a window of the calling thread.
class MessageLog {
 public:
  MessageLog()
      : window_(CreateMessageWindow([this](HWND, UINT message, WPARAM w, LPARAM l) -> LRESULT {
          messages_.push_back(MSG{nullptr, message, w, l});
          return 1;
        })) {}
  ~MessageLog() { DestroyWindow(window_); }
  HWND Window() const { return window_; }
  // Dispatches everything posted so far, then returns what arrived.
  const std::vector<MSG>& Pump() {
    MSG msg;
    while (PeekMessage(&msg, PM_REMOVE)) DispatchMessage(&msg);
    return messages_;
  }
  std::vector<MSG> Of(UINT message) {
    std::vector<MSG> found;
    for (const MSG& m : Pump())
      if (m.message == message) found.push_back(m);
    return found;
  }

 private:
  std::vector<MSG> messages_;
  HWND window_;
};

// Waits (bounded, a guard against a stuck thread) until tracker has counted
// frames.
inline bool WaitUntilTracked(const tracking::CSpotTracker& tracker, int64_t frames) {
  const auto deadline =
      std::chrono::steady_clock::now() + lumeno::test::Scaled(std::chrono::seconds(60));
  while (tracker.TotalFrames() < frames) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// A data directory in a fresh folder, a calibration that maps camera pixels
// to screen pixels by 1.6 (640 x 480 onto 1024 x 768), the pen over that
// calibration, the recorder as input backend, pen control on, no routes.
class TrackerTest : public ::testing::Test {
 protected:
  static constexpr double kScale = 1.6;

  void SetUp() override {
    ASSERT_TRUE(dir_.valid());
    ASSERT_TRUE(app::SetUpAppDirectories(dir_.path().string(), dir_.path().string(), mounts_));
    calibration_.SetImageSize(640, 480);
    calibration_.SetScreenSize(1024, 768);
    std::vector<CalibPointPair> pairs;
    for (int j = 0; j < 5; ++j)
      for (int i = 0; i < 5; ++i) {
        const int cx = 40 + 140 * i, cy = 30 + 105 * j;
        pairs.push_back(CalibPointPair{static_cast<int32_t>(cx * kScale),
                                       static_cast<int32_t>(cy * kScale), cx * 16, cy * 16});
      }
    calibration_.SetPairs(pairs);
    ASSERT_TRUE(calibration_.Fit());
    previousBackend_ = platform::InstallInputBackend(&recorder_);
    PenControlEnabled.store(1);
    CalibrationRoute.Deactivate();
    SpotSettingRoute.Deactivate();
  }

  void TearDown() override {
    tracker_.reset();
    platform::InstallInputBackend(previousBackend_);
    PenControlEnabled.store(0);
    CalibrationRoute.Deactivate();
    SpotSettingRoute.Deactivate();
    app::ResetAppDirectories();
  }

  tracking::CSpotTracker& MakeTracker(tracking::TrackerParts parts = {}) {
    parts.calibration = &calibration_;
    parts.pen = &pen_;
    tracker_ = std::make_unique<tracking::CSpotTracker>(std::move(parts));
    return *tracker_;
  }

  // Where the tracker puts a camera point on the screen in pen mode.
  POINT ScreenOf(POINT camera16) const {
    return calibration_.MapToScreen(tracking::CorrectLens(camera16));
  }
  static POINT Absolute(POINT screen) {
    return POINT{screen.x * 65535 / 1024, screen.y * 65535 / 768};
  }

  std::vector<std::string> Sent() {
    std::vector<std::string> lines;
    for (const INPUT& in : recorder_.TakeRecords()) lines.push_back(platform::DescribeInput(in));
    return lines;
  }
  static std::string MoveTo(POINT screen) {
    const POINT a = Absolute(screen);
    return "move " + std::to_string(a.x) + " " + std::to_string(a.y);
  }

  // Waits (bounded) until the running tracker has counted total frames.
  bool WaitForFrames(int64_t total) { return WaitUntilTracked(*tracker_, total); }

  // Parts over the fixture's calibration and pen, for trackers that other
  // objects (a filter, a pipeline) make.
  tracking::TrackerParts OwnParts() {
    tracking::TrackerParts parts;
    parts.calibration = &calibration_;
    parts.pen = &pen_;
    return parts;
  }

  TempDir dir_;
  FakeMountTable mounts_;
  CalibrationSet calibration_;
  tracking::CPenInput pen_{calibration_};
  platform::InputRecorder recorder_;
  platform::InputBackend* previousBackend_ = nullptr;
  std::unique_ptr<tracking::CSpotTracker> tracker_;
};

}  // namespace lumeno::test
