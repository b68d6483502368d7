// A 24-bit bottom-up device-independent bitmap held as one packed block (the
// 40-byte BITMAPINFOHEADER, then the pixel rows), drawn into a surface and
// saved as a BMP file.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/types.h"

namespace lumeno::platform {
class Surface;
}

class CDib {
 public:
  static constexpr int kInfoHeaderBytes = 40;
  static constexpr int kFileHeaderBytes = 14;

  CDib() = default;
  virtual ~CDib();
  CDib(const CDib&) = delete;
  CDib& operator=(const CDib&) = delete;

  // Replaces any previous bitmap with a width x height one, all black. Returns
  // 1, or 0 (bitmap left empty) when width or height is not positive, when the
  // BMP file would not fit 32-bit sizes, or when memory runs out. Height is
  // always positive: the rows are stored bottom-up. The same size again
  // reuses the memory.
  int Create(int width, int height);

  // Frees the bitmap; it is empty afterwards.
  void Destroy();

  bool IsEmpty() const { return !dib_; }
  // Pixels per row and rows; 0 when empty.
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Bytes per pixel row: width * 3 rounded up to a multiple of 4; 0 when empty.
  int Stride() const { return stride_; }
  // Bytes of pixel rows, Height() * Stride().
  uint32_t ImageBytes() const;

  // The first row in memory, which is the bottom row of the picture; null
  // when empty.
  uint8_t* Bits();
  const uint8_t* Bits() const;
  // The packed block, header first; null when empty.
  const uint8_t* PackedDib() const { return dib_.get(); }

  // Writes the pixel at column x, row y counted from the top; coordinates
  // outside the bitmap are ignored.
  void SetPixel(int x, int y, COLORREF colour);

  // Stretches the whole bitmap into (0, 0, width, height) of surface. Nothing
  // when empty, when surface is null or when width or height is below 1.
  void Draw(lumeno::platform::Surface* surface, int width, int height) const;

  // Draws the outline of r in dark red, corners r.right and r.bottom
  // included; the parts outside the bitmap are skipped.
  void DrawRect(const RECT& r);

  // Writes the bitmap as a BMP file at CanonicalFilePath(path), creating its
  // folder. Returns 1, or 0 when empty, when the path is refused, when the
  // file cannot be opened, or when writing it fails.
  int SaveToFile(const wchar_t* path) const;

 private:
  std::unique_ptr<uint8_t[]> dib_;
  int width_ = 0;
  int height_ = 0;
  int stride_ = 0;
};
