// The steps waiting for the uinput device, and when each may go.
//
// libinput debounces buttons: a release and a press of one button within
// its bounce window (25 ms) count as one bounce, and a release shorter
// than 12 ms as none, so a double click sent at once arrives as one long
// press. Changes of one button therefore leave at least
// kButtonChangeSpacingNs apart; every step keeps its place in the line, so
// a move never overtakes the button change before it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "UinputEncoding.h"
#include "platform/export.h"

namespace lumeno::platform {

inline constexpr uint64_t kButtonChangeSpacingNs = 30'000'000;

// First in, first out, of fixed capacity; allocates nothing. Not
// synchronised: its owner locks.
class LUMENO_PLATFORM_API UinputStepQueue {
 public:
  // About four seconds of the pen's busiest records.
  static constexpr size_t kCapacity = 1024;

  // Appends every step of steps, or none when they do not all fit.
  bool PushAll(const InputSteps& steps);
  bool Empty() const { return count_ == 0; }
  size_t Size() const { return count_; }

  // When the first step may be written, in the clock's nanoseconds: at
  // once (0) for a move or wheel step and for a button's first change, else
  // kButtonChangeSpacingNs after that button's last change left. Only when
  // not Empty().
  uint64_t HeadDueNs() const;

  // Takes the first step, which leaves at nowNs. Only when not Empty().
  InputStep Pop(uint64_t nowNs);

  // Forgets the waiting steps and the buttons' history (a new device).
  void Clear();

 private:
  static constexpr size_t kButtons = 3;  // BTN_LEFT, BTN_RIGHT, BTN_MIDDLE

  std::array<InputStep, kCapacity> ring_{};
  size_t first_ = 0;
  size_t count_ = 0;
  std::array<uint64_t, kButtons> lastChangeNs_{};
  std::array<bool, kButtons> changed_{};  // whether lastChangeNs_ holds a time
};

}  // namespace lumeno::platform
