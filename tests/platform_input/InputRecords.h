// Mouse records as the program builds them, for the input tests.
#pragma once

#include <cstdint>

#include "platform/input.h"

namespace lumeno::test {

inline INPUT MouseRecord(uint32_t flags, int32_t dx = 0, int32_t dy = 0, uint32_t data = 0) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dx = dx;
  input.mi.dy = dy;
  input.mi.mouseData = data;
  input.mi.dwFlags = flags;
  return input;
}

inline INPUT AbsoluteMove(int32_t dx, int32_t dy) {
  return MouseRecord(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, dx, dy);
}

inline INPUT Wheel(int32_t amount) {
  return MouseRecord(MOUSEEVENTF_WHEEL, 0, 0, static_cast<uint32_t>(amount));
}

// The program's conversion of a pixel to absolute units (truncating).
inline int32_t AbsoluteFromPixel(int32_t pixel, int32_t pixels) {
  return static_cast<int32_t>(int64_t{pixel} * kAbsoluteInputMax / pixels);
}

}  // namespace lumeno::test
