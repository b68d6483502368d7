// The row loops of the preview conversion and their lookup tables. The plain
// loops are the reference; on x86 an SSE2 twin gives the same bytes, four
// pixels per step. The table the converters use is chosen once, at start-up:
// SSE2 when the CPU has it, unless LUMENO_SCALAR_KERNELS=1.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace lumeno::capture {

inline constexpr int kLumaGain = 75;    // 1.1644 x 64
inline constexpr int kBlueFromU = 129;  // 2.0172 x 64
inline constexpr int kGreenFromU = 25;  // 0.3918 x 64
inline constexpr int kGreenFromV = 52;  // 0.8130 x 64
inline constexpr int kRedFromV = 102;   // 1.5960 x 64
inline constexpr int kRounding = 32;    // half of 1 << 6

constexpr int ClampLuma(int y) { return std::clamp(y, 16, 235); }
constexpr int ClampChroma(int c) { return std::clamp(c, 16, 240); }

// One entry: the B, G, R terms of one component value, and a fourth lane that
// comes out as 255 (the 32-bit image's unused byte). A sum of one entry of
// each table stays within int16, so the lanes never saturate on the way.
using PreviewLanes = std::array<int16_t, 4>;

struct PreviewTables {
  alignas(8) std::array<PreviewLanes, 256> y;
  alignas(8) std::array<PreviewLanes, 256> u;
  alignas(8) std::array<PreviewLanes, 256> v;
};

constexpr PreviewTables MakePreviewTables() {
  PreviewTables t{};
  for (int i = 0; i < 256; ++i) {
    const auto luma = static_cast<int16_t>(kLumaGain * (ClampLuma(i) - 16) + kRounding);
    const int c = ClampChroma(i) - 128;
    t.y[i] = {luma, luma, luma, static_cast<int16_t>(255 << 6)};
    t.u[i] = {static_cast<int16_t>(kBlueFromU * c), static_cast<int16_t>(-kGreenFromU * c), 0, 0};
    t.v[i] = {0, static_cast<int16_t>(-kGreenFromV * c), static_cast<int16_t>(kRedFromV * c), 0};
  }
  return t;
}

inline constexpr PreviewTables kPreviewTables = MakePreviewTables();

inline uint8_t PreviewChannel(int16_t luma, int16_t chroma) {
  return static_cast<uint8_t>(std::clamp(static_cast<int16_t>(luma + chroma) >> 6, 0, 255));
}

// Both pixels of one YUY2 pair as B, G, R at out and at out + step.
inline void ConvertPreviewPair(unsigned short first, unsigned short second, uint8_t* out,
                               int step) {
  const PreviewLanes& u = kPreviewTables.u[first >> 8];
  const PreviewLanes& v = kPreviewTables.v[second >> 8];
  const PreviewLanes& y0 = kPreviewTables.y[first & 0xFF];
  const PreviewLanes& y1 = kPreviewTables.y[second & 0xFF];
  for (int c = 0; c < 3; ++c) {
    const auto chroma = static_cast<int16_t>(u[c] + v[c]);
    out[c] = PreviewChannel(y0[c], chroma);
    out[step + c] = PreviewChannel(y1[c], chroma);
  }
}

struct PreviewKernelTable {
  const char* name;  // "scalar" or "sse2"
  // One row of width (even) YUY2 elements to width x 3 bytes B, G, R.
  void (*rowToBgr24)(const unsigned short* yuy2, int width, uint8_t* bgr);
  // One row to width x 4 bytes B, G, R, 0xFF.
  void (*rowToBgrx32)(const unsigned short* yuy2, int width, uint8_t* bgrx);
};

// The plain reference loops.
const PreviewKernelTable& ScalarPreviewKernels();
// The SSE2 loops, or null when they are not built in or the CPU lacks SSE2.
const PreviewKernelTable* Sse2PreviewKernels();
// The table the given value of LUMENO_SCALAR_KERNELS (null when unset)
// selects: scalar for "1", otherwise the fastest available.
const PreviewKernelTable& SelectPreviewKernels(const char* scalarKernelsSetting);
// The table chosen for this process.
const PreviewKernelTable& ActivePreviewKernels();

}  // namespace lumeno::capture
