// Small value types shared by the libraries' public headers and the program.
// They keep their Windows names (HWND, POINT, SIZE, RECT), so that the
// interfaces read like the Windows ones they stand in for, without any
// Windows header.
#pragma once

#include <cstdint>

// A window handle is opaque outside platform/ui; only equality and null matter.
struct HWND__;
typedef HWND__* HWND;

struct POINT {
  int32_t x;
  int32_t y;
};

struct SIZE {
  int32_t cx;
  int32_t cy;
};

struct RECT {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

// 0x00BBGGRR, as the drawing code expects it.
typedef uint32_t COLORREF;

constexpr COLORREF RGB(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) |
         (static_cast<COLORREF>(b) << 16);
}
constexpr uint8_t GetRValue(COLORREF c) { return static_cast<uint8_t>(c & 0xFF); }
constexpr uint8_t GetGValue(COLORREF c) { return static_cast<uint8_t>((c >> 8) & 0xFF); }
constexpr uint8_t GetBValue(COLORREF c) { return static_cast<uint8_t>((c >> 16) & 0xFF); }

static_assert(sizeof(POINT) == 8 && sizeof(SIZE) == 8 && sizeof(RECT) == 16);
