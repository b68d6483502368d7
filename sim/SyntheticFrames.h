// Synthetic camera frames and masks with a known answer, from a fixed seed:
// the ground truth for tests and the inputs of the benchmarks.
#pragma once

#include <cstdint>
#include <vector>

#include "Vistrel.h"

namespace lumeno::sim {

struct Spot {
  double x;  // centre, camera pixels
  double y;
  double radius;  // pixels; the spot is the disc of this radius
};

struct SceneOptions {
  uint8_t backgroundLuma = 40;  // dim screen
  uint8_t noiseAmplitude = 12;  // uniform noise of +-amplitude on the background
  uint8_t spotLuma = 250;       // inside a spot
  uint32_t seed = 1;
};

// A YUY2 frame (luma in the low byte, chroma 0x80 in the high byte) of a dim
// noisy background with the given bright discs. Background noise never
// reaches the spot luma, so a threshold between the two separates them.
void RenderSpots(CImageFrameT<unsigned short>& frame, int width, int height,
                 const std::vector<Spot>& spots, const SceneOptions& options = {});

// count discs of radius minRadius..maxRadius at random places that do not
// touch each other or the frame border.
std::vector<Spot> ScatterSpots(int width, int height, int count, double minRadius, double maxRadius,
                               uint32_t seed);

// A 16-bit mask, all 0xFFFF (keep every pixel).
void FillMask(CImageFrameT<unsigned short>& mask, int width, int height, uint16_t value = 0xFFFF);

// An 8-bit mask (0 or 255) of a keystoned screen quadrilateral covering most
// of the image, as automatic masking produces it.
std::vector<uint8_t> ScreenShapedMask(int width, int height);

// An 8-bit mask (0 or 255) of count random filled discs and boxes of radius
// up to maxRadius, which may overlap.
std::vector<uint8_t> RandomBlobMask(int width, int height, int count, int maxRadius, uint32_t seed);

}  // namespace lumeno::sim
