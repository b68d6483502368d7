// Camera frames of light pens on a projected screen: each pen is placed
// through the screen-to-camera homography onto a dim noisy background.
#pragma once

#include <cstdint>
#include <vector>

#include "Homography.h"
#include "SyntheticFrames.h"
#include "Vistrel.h"

namespace lumeno::sim {

struct Pen {
  Point2 screen;             // screen pixels
  double radius = 3.0;       // camera pixels
  uint8_t brightness = 250;  // luma of a fully covered pixel
};

struct PenSceneOptions {
  int cameraWidth = 640;
  int cameraHeight = 480;
  uint8_t backgroundLuma = 40;
  uint8_t noiseAmplitude = 12;  // uniform noise of +-amplitude on the background
  uint32_t seed = 1;
};

// Blends a disc of radius camera pixels centred on camera (pixel x's centre
// at x) into frame's luma, edge pixels by their covered area; clipped to the
// frame, nothing drawn for a non-finite centre or radius. Allocates nothing.
void DrawSpot(CImageFrameT<unsigned short>& frame, Point2 camera, double radius,
              uint8_t brightness);

class PenScene {
 public:
  explicit PenScene(const Homography& screenToCamera, const PenSceneOptions& options = {});

  // Sizes frame to the camera (YUY2: luma low byte, chroma 0x80 high byte)
  // and draws background and pens. A disc's edge pixels blend by their
  // covered area, so the luma centroid of a spot is its camera position to
  // well under a tenth of a pixel. Pens partly or wholly outside the image
  // are clipped; pens with a non-finite camera position or radius are
  // dropped. frameNumber varies the noise; the same options, number and
  // pens give the same frame. Allocates nothing when the frame already has
  // the camera's size.
  void Render(CImageFrameT<unsigned short>& frame, const std::vector<Pen>& pens,
              uint32_t frameNumber = 0) const;

  // The camera point of a screen point.
  Point2 CameraPoint(Point2 screen) const { return map_.Map(screen); }

  const Homography& Map() const { return map_; }
  const PenSceneOptions& Options() const { return options_; }

 private:
  void DrawPen(CImageFrameT<unsigned short>& frame, const Pen& pen) const;

  Homography map_;
  PenSceneOptions options_;
};

}  // namespace lumeno::sim
