// Real JPEG streams for the decoder tests, made with libjpeg-turbo's encoder
// from planes of known content, and the marker surgery that turns them into
// what cameras send.
#pragma once

#include <turbojpeg.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

namespace lumeno::test {

using Bytes = std::vector<uint8_t>;

// A full-resolution source: luma, U and V at every pixel.
struct YuvSource {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> y, u, v;
  uint8_t Y(int x, int row) const { return y[static_cast<size_t>(row) * width + x]; }
  uint8_t U(int x, int row) const { return u[static_cast<size_t>(row) * width + x]; }
  uint8_t V(int x, int row) const { return v[static_cast<size_t>(row) * width + x]; }
};

inline YuvSource MakeSource(int width, int height,
                            const std::function<void(int, int, uint8_t&, uint8_t&, uint8_t&)>& at) {
  YuvSource s;
  s.width = width;
  s.height = height;
  const size_t n = static_cast<size_t>(width) * height;
  s.y.resize(n);
  s.u.resize(n);
  s.v.resize(n);
  for (int row = 0; row < height; ++row)
    for (int x = 0; x < width; ++x) {
      const size_t i = static_cast<size_t>(row) * width + x;
      at(x, row, s.y[i], s.u[i], s.v[i]);
    }
  return s;
}

// Smooth luma and chroma ramps with a gentle wave: JPEG's easy case.
inline YuvSource SmoothSource(int width, int height) {
  return MakeSource(width, height, [&](int x, int row, uint8_t& y, uint8_t& u, uint8_t& v) {
    y = static_cast<uint8_t>(40 + 160.0 * x / width + 12.0 * std::sin(row / 23.0));
    u = static_cast<uint8_t>(80 + 90.0 * row / height);
    v = static_cast<uint8_t>(170 - 80.0 * x / width);
  });
}

inline YuvSource FlatSource(int width, int height, uint8_t y, uint8_t u, uint8_t v) {
  return MakeSource(width, height, [&](int, int, uint8_t& py, uint8_t& pu, uint8_t& pv) {
    py = y;
    pu = u;
    pv = v;
  });
}

// Encodes the source at the given subsampling; chroma is point-sampled at
// the top-left pixel of each chroma cell.
inline Bytes Encode(const YuvSource& s, int subsampling, int quality = 85, int flags = 0) {
  const int lumaStride = tjPlaneWidth(0, s.width, subsampling);
  const int lumaRows = tjPlaneHeight(0, s.height, subsampling);
  std::vector<uint8_t> y(static_cast<size_t>(lumaStride) * lumaRows);
  for (int row = 0; row < lumaRows; ++row)
    for (int x = 0; x < lumaStride; ++x)
      y[static_cast<size_t>(row) * lumaStride + x] =
          s.Y(std::min(x, s.width - 1), std::min(row, s.height - 1));
  std::vector<uint8_t> u, v;
  int strides[3] = {lumaStride, 0, 0};
  if (subsampling != TJSAMP_GRAY) {
    const int cw = tjPlaneWidth(1, s.width, subsampling);
    const int ch = tjPlaneHeight(1, s.height, subsampling);
    const int hs = tjMCUWidth[subsampling] / 8;
    const int vs = tjMCUHeight[subsampling] / 8;
    u.resize(static_cast<size_t>(cw) * ch);
    v.resize(u.size());
    for (int row = 0; row < ch; ++row)
      for (int x = 0; x < cw; ++x) {
        const int sx = std::min(x * hs, s.width - 1);
        const int sy = std::min(row * vs, s.height - 1);
        u[static_cast<size_t>(row) * cw + x] = s.U(sx, sy);
        v[static_cast<size_t>(row) * cw + x] = s.V(sx, sy);
      }
    strides[1] = strides[2] = cw;
  }
  const unsigned char* planes[3] = {y.data(), u.empty() ? nullptr : u.data(),
                                    v.empty() ? nullptr : v.data()};
  tjhandle handle = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  Bytes out;
  if (tjCompressFromYUVPlanes(handle, planes, s.width, strides, s.height, subsampling, &jpeg, &size,
                              quality, flags) == 0)
    out.assign(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(handle);
  return out;
}

// Offset of the first marker FF <marker> among the segments before the scan
// data, or -1.
inline long FindSegment(const Bytes& jpeg, uint8_t marker) {
  size_t i = 2;
  while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
    if (jpeg[i + 1] == marker) return static_cast<long>(i);
    if (jpeg[i + 1] == 0xDA) return -1;
    i += 2 + (static_cast<size_t>(jpeg[i + 2]) << 8 | jpeg[i + 3]);
  }
  return -1;
}

// The stream without any segment of the given marker (APP0 0xE0, DHT 0xC4).
inline Bytes WithoutSegments(Bytes jpeg, uint8_t marker) {
  for (long at = FindSegment(jpeg, marker); at >= 0; at = FindSegment(jpeg, marker)) {
    const size_t length = static_cast<size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3];
    jpeg.erase(jpeg.begin() + at, jpeg.begin() + at + 2 + static_cast<long>(length));
  }
  return jpeg;
}

// The stream with the frame header's height and width replaced.
inline Bytes WithDeclaredSize(Bytes jpeg, int width, int height) {
  long at = FindSegment(jpeg, 0xC0);
  if (at < 0) at = FindSegment(jpeg, 0xC2);
  if (at < 0) return {};
  jpeg[at + 5] = static_cast<uint8_t>(height >> 8);
  jpeg[at + 6] = static_cast<uint8_t>(height);
  jpeg[at + 7] = static_cast<uint8_t>(width >> 8);
  jpeg[at + 8] = static_cast<uint8_t>(width);
  return jpeg;
}

}  // namespace lumeno::test
