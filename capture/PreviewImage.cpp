/*
 * Turns YUY2 frames into B, G, R bitmaps for the preview. The two whole-image converters check
 * pointers and sizes once, then hand each row to the kernel table picked for the process, so the
 * row loops carry no checks of their own. PreviewImage keeps one bitmap and reuses it while the
 * frame size stays the same.
 */
#include "PreviewImage.h"

#include <algorithm>

#include "PreviewKernels.h"

namespace lumeno::capture {

namespace {

inline uint8_t Saturate(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

bool SizesAccepted(const void* in, const void* out, int width, int height, int stride,
                   int bytesPerPixel) {
  // An odd width is refused because the row loops take two pixels at a time. The product is formed
  // in 64 bits, so a huge width cannot overflow and pass.
  return in != nullptr && out != nullptr && width > 0 && (width & 1) == 0 && height > 0 &&
         static_cast<int64_t>(stride) >= static_cast<int64_t>(width) * bytesPerPixel;
}

}  // namespace

Bgr Bt601ToBgr(uint8_t y, uint8_t u, uint8_t v) {
  // Y 235 with neutral chroma gives 75 * 219 + 32 = 16457, which shifts down to 257 and saturates
  // to 255.
  const int luma = kLumaGain * (ClampLuma(y) - 16) + kRounding;
  const int cu = ClampChroma(u) - 128;
  const int cv = ClampChroma(v) - 128;
  return {Saturate((luma + kBlueFromU * cu) >> 6),
          Saturate((luma - kGreenFromU * cu - kGreenFromV * cv) >> 6),
          Saturate((luma + kRedFromV * cv) >> 6)};
}

// 638 pixels take 1914 bytes and are padded to 1916.
int PreviewStride24(int width) { return (width * 3 + 3) & ~3; }

bool ConvertYuy2ToBgr24BottomUp(const unsigned short* yuy2, int width, int height, uint8_t* bgr,
                                int stride) {
  if (!SizesAccepted(yuy2, bgr, width, height, stride, 3)) return false;
  const PreviewKernelTable& kernels = ActivePreviewKernels();
  for (int y = 0; y < height; ++y) {
    kernels.rowToBgr24(yuy2 + static_cast<size_t>(y) * width, width,
                       bgr + static_cast<size_t>(height - 1 - y) * stride);
  }
  return true;
}

bool ConvertYuy2ToBgrx32(const unsigned short* yuy2, int width, int height, uint8_t* bgrx,
                         int stride) {
  if (!SizesAccepted(yuy2, bgrx, width, height, stride, 4)) return false;
  const PreviewKernelTable& kernels = ActivePreviewKernels();
  for (int y = 0; y < height; ++y) {
    kernels.rowToBgrx32(yuy2 + static_cast<size_t>(y) * width, width,
                        bgrx + static_cast<size_t>(y) * stride);
  }
  return true;
}

bool PreviewImage::Update(const unsigned short* yuy2, int width, int height) {
  // Checked before the resize, so a refused frame leaves the bitmap and its size as they were.
  if (yuy2 == nullptr || width <= 0 || (width & 1) != 0 || height <= 0) return false;
  if (width != width_ || height != height_) {
    stride_ = PreviewStride24(width);
    // The fill also zeroes the padding bytes, which the converter never writes.
    bits_.assign(static_cast<size_t>(stride_) * height, 0);
    width_ = width;
    height_ = height;
  }
  return ConvertYuy2ToBgr24BottomUp(yuy2, width, height, bits_.data(), stride_);
}

}  // namespace lumeno::capture
