// What the uinput absolute pointer writes for mouse records: the device
// speaks kernel input events, and this translation needs no device.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "ScreenMapping.h"
#include "WheelDetents.h"
#include "platform/export.h"
#include "platform/input.h"

namespace lumeno::platform {

// One kernel input event as struct input_event carries it, without the
// timestamp the kernel adds.
struct UinputEvent {
  uint16_t type;  // EV_SYN, EV_KEY, EV_ABS, EV_REL
  uint16_t code;
  int32_t value;
  friend bool operator==(const UinputEvent&, const UinputEvent&) = default;
};

// One thing a record asks of the device. A button change is a step of its
// own, so that changes of one button can be spaced in time.
struct InputStep {
  enum class Kind : uint8_t { kMove, kButton, kWheel };
  Kind kind;
  uint16_t button;  // kButton: BTN_LEFT, BTN_RIGHT or BTN_MIDDLE
  int32_t a;        // kMove: absolute x; kButton: 1 down, 0 up; kWheel: amount
  int32_t b;        // kMove: absolute y
};

// A move, six button changes and a wheel step.
inline constexpr size_t kMaxStepsPerRecord = 8;

struct InputSteps {
  std::array<InputStep, kMaxStepsPerRecord> items{};
  size_t count = 0;
};

// Splits a record into its steps: an absolute move, then each button
// change in the order of its flag's bit (left, right, middle; down before
// up), then a non-zero wheel amount. Returns false, with out empty, for a
// relative move, which the device has no axes for.
LUMENO_PLATFORM_API bool SplitRecord(const INPUT& input, InputSteps& out);

// The events of one step, closed by SYN_REPORT; empty for a step that
// writes nothing.
struct UinputFrame {
  std::array<UinputEvent, 3> items{};
  size_t count = 0;
};

// Turns steps into frames for one device, remembering what the device was
// last told. Allocates nothing.
class LUMENO_PLATFORM_API UinputEncoder {
 public:
  // For a device just made: its axes start at 0.
  void Reset();

  // A move: ABS_X and ABS_Y at the centre of the pixel the position lands on
  // in layout (see UinputAxisValue), each one unit aside when it would
  // repeat the last value (see ChangedAxisValue). A button change: EV_KEY
  // with 1 or 0. A wheel step: REL_WHEEL_HI_RES = amount and, when the
  // amounts so far complete a detent, REL_WHEEL = detents.
  void Encode(const InputStep& step, const DesktopLayout& layout, UinputFrame& out);

 private:
  int32_t lastX_ = 0;
  int32_t lastY_ = 0;
  WheelDetents wheel_;
};

}  // namespace lumeno::platform
