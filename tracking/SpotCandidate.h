// One spot of the current frame as the tracker hands it on.
#pragma once

#include <cstdint>

namespace lumeno::tracking {

struct TSpotCandidate {
  int32_t area;  // the blob's pixel count
  int32_t x16;   // camera position, sixteenths of a pixel (lens-corrected in pen mode)
  int32_t y16;
  int32_t left;  // bounding box in camera pixels, right and bottom exclusive
  int32_t top;
  int32_t right;
  int32_t bottom;
  int32_t normalisedSize;  // expected spot size at the spot, 0 when unknown
  int32_t screenX;         // screen pixels; 0, 0 while a calibration routes the samples
  int32_t screenY;
};
static_assert(sizeof(TSpotCandidate) == 40);

// ProcessFrame builds at most this many candidates per frame.
inline constexpr int kMaxSpotCandidates = 1024;

}  // namespace lumeno::tracking
