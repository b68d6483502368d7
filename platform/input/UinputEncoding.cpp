// The uinput absolute pointer's event encoding.
#include "UinputEncoding.h"

#include <linux/input-event-codes.h>

namespace lumeno::platform {
namespace {

struct ButtonCode {
  uint32_t flag;
  uint16_t code;
  int32_t value;
};

// In the order of the flags' bits, as the recorder describes them.
constexpr ButtonCode kButtonCodes[] = {
    {MOUSEEVENTF_LEFTDOWN, BTN_LEFT, 1},     {MOUSEEVENTF_LEFTUP, BTN_LEFT, 0},
    {MOUSEEVENTF_RIGHTDOWN, BTN_RIGHT, 1},   {MOUSEEVENTF_RIGHTUP, BTN_RIGHT, 0},
    {MOUSEEVENTF_MIDDLEDOWN, BTN_MIDDLE, 1}, {MOUSEEVENTF_MIDDLEUP, BTN_MIDDLE, 0},
};

// Neither Append checks for room. A record yields at most eight steps (move, six button changes,
// wheel) and a frame at most three events.
void Append(InputSteps& out, InputStep step) { out.items[out.count++] = step; }

void Append(UinputFrame& out, uint16_t type, uint16_t code, int32_t value) {
  out.items[out.count++] = UinputEvent{type, code, value};
}

}  // namespace

// Returns false only for a relative move, with out left empty; a record that asks for nothing
// succeeds with no steps. The move comes first so that a button change in the same record happens
// at the new position.
bool SplitRecord(const INPUT& input, InputSteps& out) {
  out.count = 0;
  const MOUSEINPUT& mi = input.mi;
  if ((mi.dwFlags & MOUSEEVENTF_MOVE) != 0) {
    if ((mi.dwFlags & MOUSEEVENTF_ABSOLUTE) == 0) return false;
    Append(out, InputStep{InputStep::Kind::kMove, 0, mi.dx, mi.dy});
  }
  for (const ButtonCode& b : kButtonCodes) {
    if ((mi.dwFlags & b.flag) != 0)
      Append(out, InputStep{InputStep::Kind::kButton, b.code, b.value, 0});
  }
  if ((mi.dwFlags & MOUSEEVENTF_WHEEL) != 0 && WheelAmount(mi) != 0)
    Append(out, InputStep{InputStep::Kind::kWheel, 0, WheelAmount(mi), 0});
  return true;
}

// Also drops the wheel's running state, so nothing from before the reset affects later frames.
void UinputEncoder::Reset() {
  lastX_ = 0;
  lastY_ = 0;
  wheel_ = WheelDetents();
}

void UinputEncoder::Encode(const InputStep& step, const DesktopLayout& layout, UinputFrame& out) {
  out.count = 0;
  switch (step.kind) {
    case InputStep::Kind::kMove: {
      const DesktopPixel p = DesktopPixelFromAbsolute(step.a, step.b, layout);
      // On a desktop 1920 wide, pixel 960 gives 524561. Repeating that move sends 524562, and a
      // third sends 524561 again, so the value differs each time.
      lastX_ = ChangedAxisValue(UinputAxisValue(p.x, layout.width), lastX_);
      lastY_ = ChangedAxisValue(UinputAxisValue(p.y, layout.height), lastY_);
      Append(out, EV_ABS, ABS_X, lastX_);
      Append(out, EV_ABS, ABS_Y, lastY_);
      break;
    }
    case InputStep::Kind::kButton:
      Append(out, EV_KEY, step.button, step.a);
      break;
    case InputStep::Kind::kWheel: {
      Append(out, EV_REL, REL_WHEEL_HI_RES, step.a);
      // The high-resolution event carries the full amount; when Add returns 0, it goes out without
      // a REL_WHEEL event.
      const int32_t detents = wheel_.Add(step.a);
      if (detents != 0) Append(out, EV_REL, REL_WHEEL, detents);
      break;
    }
  }
  // SYN_REPORT ends the frame: readers take the events before it as one change, so x and y move
  // together.
  if (out.count != 0) Append(out, EV_SYN, SYN_REPORT, 0);
}

}  // namespace lumeno::platform
