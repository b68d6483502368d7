// Wheel amounts arrive in units of 1/120 of a detent (WHEEL_DELTA) and need
// not be whole detents (the pen's wheel gesture sends multiples of 40).
#pragma once

#include <cstdint>

#include "platform/input.h"

namespace lumeno::platform {

// Turns amounts into whole detents and carries the rest to the next amount,
// the way the kernel's high-resolution wheel drivers derive REL_WHEEL: the
// detents returned so far times 120 plus Remainder() is always the sum of
// the amounts so far, and the remainder stays within (-120, 120).
class WheelDetents {
 public:
  // Whole detents in remainder + amount, rounded toward zero; positive is
  // away from the user (scroll up).
  int32_t Add(int32_t amount) {
    const int64_t total = remainder_ + amount;
    const int64_t detents = total / WHEEL_DELTA;  // C++ division rounds toward zero
    remainder_ = total - detents * WHEEL_DELTA;
    return static_cast<int32_t>(detents);
  }
  int32_t Remainder() const { return static_cast<int32_t>(remainder_); }

 private:
  int64_t remainder_ = 0;
};

// The signed amount a MOUSEEVENTF_WHEEL record carries in mouseData.
inline int32_t WheelAmount(const MOUSEINPUT& mi) { return static_cast<int32_t>(mi.mouseData); }

}  // namespace lumeno::platform
