// What the uinput absolute mouse writes for one mouse record: the device
// speaks kernel input events, and this translation needs no device.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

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

// A move (3 events), six button changes (2 each) and a wheel step (3).
inline constexpr size_t kMaxUinputEventsPerRecord = 18;

struct UinputEvents {
  std::array<UinputEvent, kMaxUinputEventsPerRecord> items{};
  size_t count = 0;
};

// Fills out with the events for one record: an absolute move as ABS_X,
// ABS_Y (clamped to 0 ... 65535) and SYN_REPORT; then each button change in
// the order of its flag's bit (BTN_LEFT, BTN_RIGHT, BTN_MIDDLE; 1 down, 0 up),
// each in a frame of its own so a press and release in one record stay a
// click; then a wheel step as REL_WHEEL_HI_RES = amount and, when wheel
// completes a detent, REL_WHEEL = detents, closed by SYN_REPORT. A zero
// wheel amount writes nothing. Returns false, with out empty, for a relative
// move, which the device has no axes for. Allocates nothing.
LUMENO_PLATFORM_API bool EncodeUinputEvents(const INPUT& input, WheelDetents& wheel,
                                            UinputEvents& out);

}  // namespace lumeno::platform
