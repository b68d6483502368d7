// A tracker for the benchmarks: a calibration that maps camera pixels by 1.6,
// its settings and masks in a folder of its own, pen control on, and an input
// backend that delivers nothing but notes when a record arrives.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AppDirectories.h"
#include "CalibrationSet.h"
#include "PenInput.h"
#include "SpotTracker.h"
#include "Switches.h"
#include "platform/input.h"
#include "platform/mounts.h"
#include "platform/system.h"

namespace lumeno::bench {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// Delivers nothing; once armed, remembers when the next record arrived.
class TimingBackend final : public lumeno::platform::InputBackend {
 public:
  const char* Name() const override { return "bench"; }
  bool Send(const INPUT&) override {
    if (armed.load(std::memory_order_relaxed)) {
      firstSendNs.store(lumeno::platform::QueryPerformanceCounter(), std::memory_order_relaxed);
      armed.store(false, std::memory_order_release);
    }
    return true;
  }
  std::atomic<bool> armed{false};
  std::atomic<int64_t> firstSendNs{0};
};

inline CImageFrameT<unsigned short> FrameWithSpots(int spots) {
  CImageFrameT<unsigned short> frame;
  frame.Create(kWidth, kHeight, 2);
  unsigned short* p = frame.Data();
  for (int i = 0; i < kWidth * kHeight; ++i)
    p[i] = 0x8000 | static_cast<unsigned short>(30 + (static_cast<uint32_t>(i) * 7919u) % 23u);
  for (int s = 0; s < spots; ++s) {
    const int cx = 100 + 140 * s, cy = 120 + 80 * s;
    for (int y = cy - 3; y <= cy + 3; ++y)
      for (int x = cx - 3; x <= cx + 3; ++x)
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= 10) p[y * kWidth + x] = 0x80F8;
  }
  return frame;
}

// A tracker over a calibration that maps camera pixels by 1.6, writing its
// settings and masks into a folder of its own, pen control on.
// What every tracker benchmark stands on: a data folder of its own, a
// calibration that maps camera pixels by 1.6, the pen over it, pen control
// on and the timing backend installed.
struct TrackerDesk {
  TrackerDesk() {
    folder = std::filesystem::temp_directory_path() /
             ("lumeno-bench-tracker-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    lumeno::app::SetUpAppDirectories(folder.string(), folder.string(),
                                     *lumeno::platform::CreateSystemMountTable());
    calibration.SetImageSize(kWidth, kHeight);
    calibration.SetScreenSize(1024, 768);
    std::vector<CalibPointPair> pairs;
    for (int j = 0; j < 5; ++j)
      for (int i = 0; i < 5; ++i) {
        const int cx = 40 + 140 * i, cy = 30 + 105 * j;
        pairs.push_back(CalibPointPair{cx * 16 / 10, cy * 16 / 10, cx * 16, cy * 16});
      }
    calibration.SetPairs(pairs);
    calibration.Fit();
    previous = lumeno::platform::InstallInputBackend(&backend);
    PenControlEnabled.store(1);
  }
  ~TrackerDesk() {
    lumeno::platform::InstallInputBackend(previous);
    PenControlEnabled.store(0);
    lumeno::app::ResetAppDirectories();
    std::filesystem::remove_all(folder);
  }
  // The desk's calibration and pen with the given bridges.
  lumeno::tracking::TrackerParts PartsWith(lumeno::tracking::TrackerParts parts) {
    parts.calibration = &calibration;
    parts.pen = &pen;
    return parts;
  }

  std::filesystem::path folder;
  CalibrationSet calibration;
  lumeno::tracking::CPenInput pen{calibration};
  TimingBackend backend;
  lumeno::platform::InputBackend* previous = nullptr;
};

struct TrackerRig : TrackerDesk {
  // With the bridges that see no companion application and no peers.
  TrackerRig()
      : TrackerRig([](lumeno::tracking::CPenInput&) { return lumeno::tracking::TrackerParts{}; }) {}
  // With the parts makeParts gives for the rig's pen.
  explicit TrackerRig(
      const std::function<lumeno::tracking::TrackerParts(lumeno::tracking::CPenInput&)>&
          makeParts) {
    tracker = std::make_unique<lumeno::tracking::CSpotTracker>(PartsWith(makeParts(pen)));
    tracker->SetNoSaveMasks(true);
    tracker->SetTouchType(kTouchTypePen);
  }
  ~TrackerRig() { tracker.reset(); }

  // Pushes a frame and waits until the tracker thread has counted it.
  void PushAndWait(const CImageFrameT<unsigned short>& frame) {
    const int64_t before = tracker->TotalFrames();
    while (!tracker->PushFrame(frame.Data(), kWidth, kHeight)) {
    }
    while (tracker->TotalFrames() == before) {
    }
  }

  std::unique_ptr<lumeno::tracking::CSpotTracker> tracker;
};

}  // namespace lumeno::bench
