// What the companion-application tests share: a window that records what is
// posted to it, a channel whose next block the test writes, and a bridge over
// a real pen whose input the real recorder keeps, at a tick the test moves.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "AppSettings.h"
#include "BoardAppBridge.h"
#include "BoardAppPorts.h"
#include "CalibrationSet.h"
#include "FakeClock.h"
#include "PenInput.h"
#include "SpotCandidate.h"
#include "Switches.h"
#include "platform/input.h"

namespace lumeno::test {

// One posted message, the parameters as the signed values they carry.
struct Posted {
  UINT message;
  int64_t w;
  int64_t l;
  bool operator==(const Posted&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Posted& p) {
  return out << "{" << p.message << ", " << p.w << ", " << p.l << "}";
}

// Stands in for the application's X11 window.
class RecordingWindow final : public tracking::IBoardAppWindow {
 public:
  bool LocateVisible() override {
    ++locateCalls;
    return visible;
  }
  void Post(UINT message, WPARAM wParam, LPARAM lParam) override {
    posted_.push_back(Posted{message, static_cast<int64_t>(static_cast<intptr_t>(wParam)), lParam});
  }
  std::vector<Posted> Take() {
    std::vector<Posted> out;
    out.swap(posted_);
    return out;
  }

  bool visible = true;
  int locateCalls = 0;

 private:
  std::vector<Posted> posted_;
};

// Stands in for the shared-memory channel: the next read delivers `next`
// once; no block, or an empty one, delivers nothing.
class ScriptedChannel final : public tracking::IToolChannel {
 public:
  bool ReadToolText(std::string& text) override {
    ++reads;
    if (!next) return false;
    const std::string block = *next;
    next.reset();
    if (block.empty()) return false;
    text = block;
    return true;
  }

  std::optional<std::string> next;
  int reads = 0;
};

inline constexpr int32_t kSpotSize = 10;  // normalised size of every test spot
inline constexpr int32_t kEraserMultiple = 2;
inline constexpr int32_t kNormalArea = 12;
inline constexpr int32_t kLargeArea = 21;  // just above 2 x 10

inline tracking::TSpotCandidate Spot(int32_t x, int32_t y, int32_t area = kNormalArea,
                                     int32_t size = kSpotSize) {
  tracking::TSpotCandidate c{};
  c.area = area;
  c.normalisedSize = size;
  c.screenX = x;
  c.screenY = y;
  return c;
}
inline tracking::TSpotCandidate Large(int32_t x, int32_t y) { return Spot(x, y, kLargeArea); }

inline std::vector<std::string> Describe(const std::vector<INPUT>& records) {
  std::vector<std::string> out;
  for (const INPUT& r : records) out.push_back(platform::DescribeInput(r));
  return out;
}

// Pen input on (the calibration route off), recorded, at a hand-driven
// tick; everything is put back afterwards.
class BoardAppTest : public ::testing::Test {
 protected:
  static constexpr uint64_t kNsPerMs = 1000000;
  static constexpr uint64_t kStartMs = 100000;

  BoardAppTest()
      : clockScope_(clock_),
        previousBackend_(platform::InstallInputBackend(&recorder_)),
        savedControl_(PenControlEnabled.exchange(1)),
        savedRouteActive_(CalibrationRoute.active.exchange(0)) {
    calibration_.SetScreenSize(1024, 768);
  }
  ~BoardAppTest() override {
    CalibrationRoute.active.store(savedRouteActive_);
    PenControlEnabled.store(savedControl_);
    platform::InstallInputBackend(previousBackend_);
  }

  void AdvanceMs(uint64_t ms) { clock_.Advance(ms * kNsPerMs); }
  std::vector<std::string> TakeInput() { return Describe(recorder_.TakeRecords()); }

  // The tool handler as the tracker calls it on a frame (spots or none).
  int32_t Tool(const std::vector<tracking::TSpotCandidate>& spots, int32_t touchType) {
    bridge_.SetEraserMultiple(kEraserMultiple);
    return bridge_.ToolHandler(spots.empty() ? nullptr : spots.data(),
                               static_cast<int32_t>(spots.size()), touchType);
  }

  struct FingerResult {
    int32_t result;  // non-zero: the pen point goes to pen input
    POINT pen;
  };
  // A finger frame with the application visible, as the tracker runs it.
  FingerResult Finger(const std::vector<tracking::TSpotCandidate>& spots) {
    if (spots.empty()) {
      Tool(spots, kTouchTypeFinger);
      return FingerResult{bridge_.GestureHandler(nullptr, 0, nullptr), POINT{0, 0}};
    }
    POINT pen{spots[0].screenX, spots[0].screenY};
    if (Tool(spots, kTouchTypeFinger) == 0) return FingerResult{0, pen};
    const int32_t result =
        bridge_.GestureHandler(spots.data(), static_cast<int32_t>(spots.size()), &pen);
    return FingerResult{result, pen};
  }
  FingerResult NoSpot() { return Finger({}); }

  // Has the channel deliver text on the next frame and runs an empty frame.
  void NameTool(const std::string& text, int32_t touchType = kTouchTypeFinger) {
    channel_.next = text;
    Tool({}, touchType);
  }

  FakeClock clock_{kStartMs * kNsPerMs};
  platform::InputRecorder recorder_;
  CalibrationSet calibration_;
  tracking::CPenInput pen_{calibration_};
  RecordingWindow window_;
  ScriptedChannel channel_;

 private:
  ScopedClock clockScope_;
  platform::InputBackend* previousBackend_;
  int32_t savedControl_;
  int32_t savedRouteActive_;

 protected:
  tracking::CBoardAppBridge bridge_{window_, channel_, pen_};
};

}  // namespace lumeno::test
