#include "PreviewImage.h"

#include <algorithm>
#include <array>

namespace lumeno::capture {

namespace {

constexpr int kLumaGain = 75;     // 1.1644 x 64
constexpr int kBlueFromU = 129;   // 2.0172 x 64
constexpr int kGreenFromU = 25;   // 0.3918 x 64
constexpr int kGreenFromV = 52;   // 0.8130 x 64
constexpr int kRedFromV = 102;    // 1.5960 x 64
constexpr int kRounding = 32;     // half of 1 << 6

constexpr int ClampLuma(int y) { return std::clamp(y, 16, 235); }
constexpr int ClampChroma(int c) { return std::clamp(c, 16, 240); }
inline uint8_t Saturate(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

// One table entry: the B, G, R terms of one component value (and a fourth
// lane the pixel stores do not use). Sums of one entry of each table stay
// within int16, so the lanes never saturate on the way.
using Lanes = std::array<int16_t, 4>;

struct Tables {
  std::array<Lanes, 256> y;
  std::array<Lanes, 256> u;
  std::array<Lanes, 256> v;
};

constexpr Tables MakeTables() {
  Tables t{};
  for (int i = 0; i < 256; ++i) {
    const auto luma = static_cast<int16_t>(kLumaGain * (ClampLuma(i) - 16) + kRounding);
    const int u = ClampChroma(i) - 128;
    const int v = ClampChroma(i) - 128;
    t.y[i] = {luma, luma, luma, 0};
    t.u[i] = {static_cast<int16_t>(kBlueFromU * u), static_cast<int16_t>(-kGreenFromU * u), 0, 0};
    t.v[i] = {0, static_cast<int16_t>(-kGreenFromV * v), static_cast<int16_t>(kRedFromV * v), 0};
  }
  return t;
}

constexpr Tables kTables = MakeTables();

inline uint8_t Channel(int16_t luma, int16_t chroma) {
  return Saturate(static_cast<int16_t>(luma + chroma) >> 6);
}

// Both pixels of one YUY2 pair, written as B, G, R at out and out + step.
inline void ConvertPair(unsigned short first, unsigned short second, uint8_t* out, int step) {
  const Lanes& u = kTables.u[first >> 8];
  const Lanes& v = kTables.v[second >> 8];
  const int16_t chroma[3] = {static_cast<int16_t>(u[0] + v[0]), static_cast<int16_t>(u[1] + v[1]),
                             static_cast<int16_t>(u[2] + v[2])};
  const Lanes& y0 = kTables.y[first & 0xFF];
  const Lanes& y1 = kTables.y[second & 0xFF];
  for (int c = 0; c < 3; ++c) {
    out[c] = Channel(y0[c], chroma[c]);
    out[step + c] = Channel(y1[c], chroma[c]);
  }
}

bool SizesAccepted(const void* in, const void* out, int width, int height, int stride,
                   int bytesPerPixel) {
  return in != nullptr && out != nullptr && width > 0 && (width & 1) == 0 && height > 0 &&
         static_cast<int64_t>(stride) >= static_cast<int64_t>(width) * bytesPerPixel;
}

}  // namespace

Bgr Bt601ToBgr(uint8_t y, uint8_t u, uint8_t v) {
  const int luma = kLumaGain * (ClampLuma(y) - 16) + kRounding;
  const int cu = ClampChroma(u) - 128;
  const int cv = ClampChroma(v) - 128;
  return {Saturate((luma + kBlueFromU * cu) >> 6),
          Saturate((luma - kGreenFromU * cu - kGreenFromV * cv) >> 6),
          Saturate((luma + kRedFromV * cv) >> 6)};
}

int PreviewStride24(int width) { return (width * 3 + 3) & ~3; }

bool ConvertYuy2ToBgr24BottomUp(const unsigned short* yuy2, int width, int height, uint8_t* bgr,
                                int stride) {
  if (!SizesAccepted(yuy2, bgr, width, height, stride, 3)) return false;
  for (int y = 0; y < height; ++y) {
    const unsigned short* in = yuy2 + static_cast<size_t>(y) * width;
    uint8_t* out = bgr + static_cast<size_t>(height - 1 - y) * stride;
    for (int x = 0; x < width; x += 2) ConvertPair(in[x], in[x + 1], out + 3 * x, 3);
  }
  return true;
}

bool ConvertYuy2ToBgrx32(const unsigned short* yuy2, int width, int height, uint8_t* bgrx,
                         int stride) {
  if (!SizesAccepted(yuy2, bgrx, width, height, stride, 4)) return false;
  for (int y = 0; y < height; ++y) {
    const unsigned short* in = yuy2 + static_cast<size_t>(y) * width;
    uint8_t* out = bgrx + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width; x += 2) {
      ConvertPair(in[x], in[x + 1], out + 4 * x, 4);
      out[4 * x + 3] = 0xFF;
      out[4 * x + 7] = 0xFF;
    }
  }
  return true;
}

bool PreviewImage::Update(const unsigned short* yuy2, int width, int height) {
  if (yuy2 == nullptr || width <= 0 || (width & 1) != 0 || height <= 0) return false;
  if (width != width_ || height != height_) {
    stride_ = PreviewStride24(width);
    bits_.assign(static_cast<size_t>(stride_) * height, 0);
    width_ = width;
    height_ = height;
  }
  return ConvertYuy2ToBgr24BottomUp(yuy2, width, height, bits_.data(), stride_);
}

}  // namespace lumeno::capture
