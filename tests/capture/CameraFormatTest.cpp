/*
 * Checks the translation of a V4L2 capture format into a DirectShow style video header and the
 * display name made from that header. The pixel code, frame size and frame interval go in; bit
 * count, image size, frame time and bit rate are worked out from them. The original V4L2 code and
 * interval stay beside the header, so the camera can still be addressed in its own terms.
 */
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <cstring>

#include "CameraFormat.h"

namespace lumeno::capture {
namespace {

TEST(CameraFormat_FormatName, showsSizeAndDirectShowCode) {
  struct Case {
    uint32_t pixelFormat;
    uint32_t width, height;
    const char* name;
  };
  // YUYV is the one code here whose shown name differs from its V4L2 letters, becoming YUY2.
  const Case cases[] = {
      {V4L2_PIX_FMT_YUYV, 640, 480, "640 X 480 YUY2"},
      {V4L2_PIX_FMT_MJPEG, 1280, 720, "1280 X 720 MJPG"},
      {V4L2_PIX_FMT_NV12, 320, 240, "320 X 240 NV12"},
      {V4L2_PIX_FMT_H264, 1920, 1080, "1920 X 1080 H264"},
      {V4L2_PIX_FMT_UYVY, 1, 1, "1 X 1 UYVY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatName(MakeCameraFormat(c.pixelFormat, c.width, c.height, 1, 30)), c.name);
  }
}

TEST(CameraFormat_FormatName, readsCompressionBytesInMemoryOrder) {
  VideoInfoHeader header;
  header.bmiHeader.biWidth = 160;
  header.bmiHeader.biHeight = 120;
  const char code[4] = {'A', 'B', 'C', 'D'};
  // Copying the four characters as bytes makes the expectation independent of the machine's byte
  // order.
  std::memcpy(&header.bmiHeader.biCompression, code, 4);
  EXPECT_EQ(FormatName(header), "160 X 120 ABCD");
}

TEST(CameraFormat_MakeCameraFormat, fillsHeaderFromSizeAndInterval) {
  struct Case {
    const char* label;
    uint32_t pixelFormat, width, height, numerator, denominator;
    uint16_t bitCount;
    uint32_t sizeImage;
    int64_t timePerFrame;
    uint32_t bitRate;
  };
  // Image size is width * height * bits / 8, so 640 * 480 * 16 / 8 = 614400. Frame time counts 100
  // ns units and is cut, not rounded: 1/15 s gives 666666. Bit rate comes from the exact fraction:
  // 2764800 * 8 * 30000 / 1001 = 662889110 after cutting, where the shortened frame time would
  // give a slightly different number. A zero in the interval gives zero time and rate, and a rate
  // over 32 bits stays at 4294967295.
  const Case cases[] = {
      {"yuy2 30 fps", V4L2_PIX_FMT_YUYV, 640, 480, 1, 30, 16, 614400, 333333, 147456000},
      {"yuy2 15 fps", V4L2_PIX_FMT_YUYV, 320, 240, 1, 15, 16, 153600, 666666, 18432000},
      {"mjpg 1001/30000", V4L2_PIX_FMT_MJPEG, 1280, 720, 1001, 30000, 24, 2764800, 333666,
       662889110},
      {"nv12 60 fps", V4L2_PIX_FMT_NV12, 640, 480, 1, 60, 12, 460800, 166666, 221184000},
      {"no interval", V4L2_PIX_FMT_YUYV, 640, 480, 0, 0, 16, 614400, 0, 0},
      {"zero denominator", V4L2_PIX_FMT_YUYV, 640, 480, 1, 0, 16, 614400, 0, 0},
      {"unknown code", V4L2_PIX_FMT_H264, 640, 480, 1, 30, 0, 0, 333333, 0},
      {"bit rate clamps", V4L2_PIX_FMT_YUYV, 7680, 4320, 1, 1000, 16, 66355200, 10000, 4294967295u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const CameraFormat format =
        MakeCameraFormat(c.pixelFormat, c.width, c.height, c.numerator, c.denominator);
    const BitmapInfoHeader& bmi = format.videoInfo.bmiHeader;
    EXPECT_EQ(bmi.biSize, 40u);
    EXPECT_EQ(bmi.biWidth, static_cast<int32_t>(c.width));
    EXPECT_EQ(bmi.biHeight, static_cast<int32_t>(c.height));
    EXPECT_EQ(bmi.biPlanes, 1);
    EXPECT_EQ(bmi.biBitCount, c.bitCount);
    EXPECT_EQ(bmi.biSizeImage, c.sizeImage);
    EXPECT_EQ(format.videoInfo.AvgTimePerFrame, c.timePerFrame);
    EXPECT_EQ(format.videoInfo.dwBitRate, c.bitRate);
    EXPECT_EQ(format.v4l2PixelFormat, c.pixelFormat);
    // The fraction is kept unchanged, even 1/0, for which the header shows a zero frame time.
    EXPECT_EQ(format.intervalNumerator, c.numerator);
    EXPECT_EQ(format.intervalDenominator, c.denominator);
  }
}

TEST(CameraFormat_DirectShowFourcc, renamesYuyvOnly) {
  EXPECT_EQ(DirectShowFourcc(V4L2_PIX_FMT_YUYV), kFourccYuy2);
  EXPECT_EQ(DirectShowFourcc(V4L2_PIX_FMT_MJPEG), kFourccMjpg);
  EXPECT_EQ(DirectShowFourcc(V4L2_PIX_FMT_NV12), static_cast<uint32_t>(V4L2_PIX_FMT_NV12));
}

TEST(CameraFormat_DefaultCameraFormat, isTheBuiltIn640x480Yuy2Entry) {
  const CameraFormat format = DefaultCameraFormat();
  // Every byte not named below is zero.
  VideoInfoHeader expected{};
  expected.dwBitRate = 147456000;
  expected.dwBitErrorRate = 0;
  expected.AvgTimePerFrame = 333333;
  expected.bmiHeader.biSize = 40;
  expected.bmiHeader.biWidth = 640;
  expected.bmiHeader.biHeight = 480;
  expected.bmiHeader.biPlanes = 1;
  expected.bmiHeader.biBitCount = 16;
  expected.bmiHeader.biCompression = MakeFourcc('Y', 'U', 'Y', '2');
  expected.bmiHeader.biSizeImage = 614400;
  // Comparing whole headers also catches a stray value in a field that is not set above.
  EXPECT_EQ(std::memcmp(&format.videoInfo, &expected, sizeof expected), 0);
  EXPECT_EQ(FormatName(format), "640 X 480 YUY2");
  EXPECT_EQ(format.v4l2PixelFormat, static_cast<uint32_t>(V4L2_PIX_FMT_YUYV));
}

}  // namespace
}  // namespace lumeno::capture
