/*
 * Turns a V4L2 pixel format, frame size and frame interval into a DirectShow-style header, and
 * such a header into a readable name. MakeCameraFormat fills the fields in order of dependence:
 * the bit count gives the image size, which together with the interval gives the bit rate. A pixel
 * format without a known bit count therefore ends up with an image size and bit rate of 0 but
 * keeps its code.
 */
#include "CameraFormat.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace lumeno::capture {
namespace {

constexpr int64_t kTimeUnitsPerSecond = 10'000'000;  // 100 ns units

uint16_t BitsPerPixel(uint32_t v4l2PixelFormat) {
  switch (v4l2PixelFormat) {
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_UYVY:
      return 16;
    // Eight bits of luma per pixel plus two chroma samples shared by four pixels, which adds 4
    // bits.
    case V4L2_PIX_FMT_NV12:
    case V4L2_PIX_FMT_YUV420:
    case V4L2_PIX_FMT_YVU420:
      return 12;
    // MJPEG frames vary in length; 24 makes the image size that of the uncompressed 24-bit
    // picture.
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24:
      return 24;
    case V4L2_PIX_FMT_GREY:
      return 8;
    default:
      return 0;
  }
}

uint32_t ClampToU32(uint64_t value) {
  return static_cast<uint32_t>(std::min<uint64_t>(value, std::numeric_limits<uint32_t>::max()));
}

// A plain cast would turn values above the int32 maximum negative, and a negative height has a
// meaning of its own in bitmap headers.
int32_t ClampToI32(uint32_t value) {
  return static_cast<int32_t>(std::min<uint32_t>(value, std::numeric_limits<int32_t>::max()));
}

}  // namespace

std::string FormatName(const VideoInfoHeader& videoInfo) {
  const BitmapInfoHeader& bmi = videoInfo.bmiHeader;
  const uint32_t code = bmi.biCompression;
  char text[48];
  // The longest text is 30 characters, so 48 bytes suffice. A zero byte in the code ends the
  // returned name early.
  std::snprintf(text, sizeof text, "%d X %d %c%c%c%c", bmi.biWidth, bmi.biHeight,
                static_cast<char>(code & 0xff), static_cast<char>(code >> 8 & 0xff),
                static_cast<char>(code >> 16 & 0xff), static_cast<char>(code >> 24 & 0xff));
  return text;
}

uint32_t DirectShowFourcc(uint32_t v4l2PixelFormat) {
  return v4l2PixelFormat == V4L2_PIX_FMT_YUYV ? kFourccYuy2 : v4l2PixelFormat;
}

CameraFormat MakeCameraFormat(uint32_t v4l2PixelFormat, uint32_t width, uint32_t height,
                              uint32_t intervalNumerator, uint32_t intervalDenominator) {
  CameraFormat format;
  format.v4l2PixelFormat = v4l2PixelFormat;
  format.intervalNumerator = intervalNumerator;
  format.intervalDenominator = intervalDenominator;
  BitmapInfoHeader& bmi = format.videoInfo.bmiHeader;
  bmi.biSize = sizeof(BitmapInfoHeader);
  bmi.biWidth = ClampToI32(width);
  bmi.biHeight = ClampToI32(height);
  bmi.biPlanes = 1;
  bmi.biBitCount = BitsPerPixel(v4l2PixelFormat);
  bmi.biCompression = DirectShowFourcc(v4l2PixelFormat);
  // Widening width first makes the product 64-bit; 16384 x 16384 at 16 bits is already 2^32.
  const uint64_t imageBits = uint64_t{width} * height * bmi.biBitCount;
  bmi.biSizeImage = ClampToU32(imageBits / 8);
  if (intervalNumerator != 0 && intervalDenominator != 0) {
    // The fraction is dropped: 1/30 s gives 333333 units. For 640 x 480 YUYV the image is 614400
    // bytes, so the bit rate below becomes 147456000.
    format.videoInfo.AvgTimePerFrame =
        kTimeUnitsPerSecond * intervalNumerator / intervalDenominator;
    // 128 bits: bits per frame times a 32-bit denominator can pass 64 bits.
    const unsigned __int128 bitsPerSecond =
        static_cast<unsigned __int128>(uint64_t{bmi.biSizeImage} * 8) * intervalDenominator /
        intervalNumerator;
    // The limit is applied while still in 128 bits; narrowing first could cut off high bits and
    // leave a small, wrong rate.
    format.videoInfo.dwBitRate = ClampToU32(static_cast<uint64_t>(
        std::min<unsigned __int128>(bitsPerSecond, std::numeric_limits<uint32_t>::max())));
  }
  return format;
}

CameraFormat DefaultCameraFormat() { return MakeCameraFormat(V4L2_PIX_FMT_YUYV, 640, 480, 1, 30); }

}  // namespace lumeno::capture
