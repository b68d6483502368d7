// Process-wide switches written on the user-interface thread and read by the
// tracker thread without a lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/types.h"

// Non-zero lets the spot tracker send pen input. Set by LoadSettings; the
// main window changes it at run time.
extern std::atomic<int32_t> PenControlEnabled;

// Where the tracker sends its samples instead of pen input while a
// calibration or a spot setting runs. Each field is read once per use; the
// main window sets target and mode before it publishes active (a release),
// and clears active first, so a reader that sees active (an acquire) sees
// the target and mode it was given.
struct SampleRoute {
  std::atomic<int32_t> active{0};
  std::atomic<HWND> target{nullptr};
  std::atomic<int32_t> mode{0};

  void Activate(HWND window, int32_t routeMode) {
    target.store(window, std::memory_order_relaxed);
    mode.store(routeMode, std::memory_order_relaxed);
    active.store(1, std::memory_order_release);
  }
  void Deactivate() { active.store(0, std::memory_order_release); }
  bool IsActive() const { return active.load(std::memory_order_acquire) != 0; }
};

// Mode 0: each frame's best spot is posted to the calibration or correction
// window; mode 1: every frame is sent to the automatic calibrator's window.
extern SampleRoute CalibrationRoute;
// Mode 0 manual entry, 1 live measurement, 2 measurement on a replayed
// video: the largest spot goes to the spot-setting window.
extern SampleRoute SpotSettingRoute;
