// The uinput absolute mouse's event encoding.
#include "UinputEncoding.h"

#include <linux/input-event-codes.h>

#include "ScreenMapping.h"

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

void Append(UinputEvents& out, uint16_t type, uint16_t code, int32_t value) {
  out.items[out.count++] = UinputEvent{type, code, value};
}

void AppendReport(UinputEvents& out) { Append(out, EV_SYN, SYN_REPORT, 0); }

}  // namespace

bool EncodeUinputEvents(const INPUT& input, WheelDetents& wheel, UinputEvents& out) {
  out.count = 0;
  const MOUSEINPUT& mi = input.mi;
  if ((mi.dwFlags & MOUSEEVENTF_MOVE) != 0) {
    if ((mi.dwFlags & MOUSEEVENTF_ABSOLUTE) == 0) return false;
    Append(out, EV_ABS, ABS_X, ClampAbsolute(mi.dx));
    Append(out, EV_ABS, ABS_Y, ClampAbsolute(mi.dy));
    AppendReport(out);
  }
  for (const ButtonCode& b : kButtonCodes) {
    if ((mi.dwFlags & b.flag) == 0) continue;
    Append(out, EV_KEY, b.code, b.value);
    AppendReport(out);
  }
  if ((mi.dwFlags & MOUSEEVENTF_WHEEL) != 0 && WheelAmount(mi) != 0) {
    const int32_t amount = WheelAmount(mi);
    Append(out, EV_REL, REL_WHEEL_HI_RES, amount);
    const int32_t detents = wheel.Add(amount);
    if (detents != 0) Append(out, EV_REL, REL_WHEEL, detents);
    AppendReport(out);
  }
  return true;
}

}  // namespace lumeno::platform
