// A camera's video format as the catalogue lists it: the DirectShow-style
// video-info header the capture pipeline requests (its bitmap header carries
// the size and the four-character code), plus the V4L2 pixel format and
// frame interval it came from, and its readable name.
#pragma once

#include <cstdint>
#include <string>

#include "platform/types.h"

namespace lumeno::capture {

// A four-character code in memory order: a is the lowest byte.
constexpr uint32_t MakeFourcc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

inline constexpr uint32_t kFourccYuy2 = MakeFourcc('Y', 'U', 'Y', '2');
inline constexpr uint32_t kFourccMjpg = MakeFourcc('M', 'J', 'P', 'G');

// The 40-byte bitmap header.
struct BitmapInfoHeader {
  uint32_t biSize = 0;
  int32_t biWidth = 0;
  int32_t biHeight = 0;
  uint16_t biPlanes = 0;
  uint16_t biBitCount = 0;
  uint32_t biCompression = 0;
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
};
static_assert(sizeof(BitmapInfoHeader) == 40);

// The 88-byte video-info header; AvgTimePerFrame in 100 ns units.
struct VideoInfoHeader {
  RECT rcSource{};
  RECT rcTarget{};
  uint32_t dwBitRate = 0;
  uint32_t dwBitErrorRate = 0;
  int64_t AvgTimePerFrame = 0;
  BitmapInfoHeader bmiHeader{};
};
static_assert(sizeof(VideoInfoHeader) == 88);

struct CameraFormat {
  VideoInfoHeader videoInfo{};
  uint32_t v4l2PixelFormat = 0;
  // Seconds per frame as the driver gives it; 0/0 when it gave none.
  uint32_t intervalNumerator = 0;
  uint32_t intervalDenominator = 0;
};

// "%d X %d %c%c%c%c": width, height and the four bytes of biCompression in
// memory order, e.g. "640 X 480 YUY2".
std::string FormatName(const VideoInfoHeader& videoInfo);
inline std::string FormatName(const CameraFormat& format) { return FormatName(format.videoInfo); }

// The DirectShow code shown for a V4L2 pixel format: YUYV is "YUY2"; every
// other code (MJPG among them) is its own.
uint32_t DirectShowFourcc(uint32_t v4l2PixelFormat);

// The entry for one V4L2 pixel format, frame size and frame interval
// (numerator / denominator seconds; a zero part means none was given, which
// leaves the frame time and bit rate 0). Bit count and image size are known
// for the common codes and 0 for others. Never fails.
CameraFormat MakeCameraFormat(uint32_t v4l2PixelFormat, uint32_t width, uint32_t height,
                              uint32_t intervalNumerator, uint32_t intervalDenominator);

// The built-in entry used when the wanted format is not offered: 640 x 480
// YUY2 at 30 frames per second.
CameraFormat DefaultCameraFormat();

}  // namespace lumeno::capture
