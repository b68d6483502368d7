// A YUY2 frame as a camera sends it over MJPEG: baseline JPEG, 4:2:2.
#pragma once

#include <turbojpeg.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumeno::bench {

// elements: width x height YUY2 elements (luma low byte, U and V alternately
// in the high byte).
inline std::vector<uint8_t> EncodeYuy2AsJpeg(const unsigned short* elements, int width, int height,
                                             int quality) {
  const size_t pixels = static_cast<size_t>(width) * height;
  std::vector<uint8_t> y(pixels), u(pixels / 2), v(pixels / 2);
  for (size_t i = 0; i < pixels; ++i) {
    y[i] = static_cast<uint8_t>(elements[i] & 0xFF);
    (i & 1 ? v : u)[i / 2] = static_cast<uint8_t>(elements[i] >> 8);
  }
  const unsigned char* planes[3] = {y.data(), u.data(), v.data()};
  tjhandle handle = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  std::vector<uint8_t> sample;
  if (tjCompressFromYUVPlanes(handle, planes, width, nullptr, height, TJSAMP_422, &jpeg, &size,
                              quality, 0) == 0)
    sample.assign(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(handle);
  return sample;
}

}  // namespace lumeno::bench
