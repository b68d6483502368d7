// The status window's preview: a YUY2 frame converted to RGB with the ITU-R
// BT.601 limited-range matrix. Inputs are clamped first (Y to 16..235, U and
// V to 16..240); the matrix runs in 6 fractional bits with the coefficients
// rounded to the nearest 1/64 (Y 75, B-from-U 129, G-from-U 25, G-from-V 52,
// R-from-V 102), 32 is added to round to nearest, and each channel is
// shifted down arithmetically and saturated to 0..255. Y 16 gives black and
// Y 235 white. The converters work from three 256-entry tables of four
// 16-bit lanes (B, G, R, unused), two pixels per step in the plain loops and
// four in the SSE2 ones (PreviewKernels.h), which give the same bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace lumeno::capture {

struct Bgr {
  uint8_t b;
  uint8_t g;
  uint8_t r;
};

// The conversion of one pixel, straight from the formula: the reference the
// table-driven converters are held to.
Bgr Bt601ToBgr(uint8_t y, uint8_t u, uint8_t v);

// Bytes per row of a 24-bit device-independent bitmap: width x 3 rounded up
// to a multiple of 4.
int PreviewStride24(int width);

// width x height YUY2 elements into a 24-bit bottom-up bitmap (B, G, R per
// pixel; the frame's first row is the bitmap's last) of stride bytes per
// row. Padding bytes are left alone. False, writing nothing, unless width is
// even and positive, height positive and stride at least width x 3.
bool ConvertYuy2ToBgr24BottomUp(const unsigned short* yuy2, int width, int height, uint8_t* bgr,
                                int stride);

// The same into a top-down 32-bit image (B, G, R, 0xFF per pixel, as
// QImage::Format_RGB32 on little-endian hosts), stride at least width x 4.
bool ConvertYuy2ToBgrx32(const unsigned short* yuy2, int width, int height, uint8_t* bgrx,
                         int stride);

// The preview bitmap: 24-bit, bottom-up, recreated only when the frame size
// changes.
class PreviewImage {
 public:
  // Converts the frame; false (bitmap unchanged) on sizes the converter
  // refuses.
  bool Update(const unsigned short* yuy2, int width, int height);

  const uint8_t* Bits() const { return bits_.data(); }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int Stride() const { return stride_; }

 private:
  std::vector<uint8_t> bits_;
  int width_ = 0;
  int height_ = 0;
  int stride_ = 0;
};

}  // namespace lumeno::capture
