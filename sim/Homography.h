// A projective map from screen pixels to camera pixels: how a camera sees a
// projected screen, keystone and rotation included.
#pragma once

#include <array>
#include <optional>

#include "platform/types.h"

namespace lumeno::sim {

struct Point2 {
  double x;
  double y;
};

// Where the screen sits in the camera image before the projective corners are
// computed. Every quantity is in camera pixels unless named otherwise.
struct ScreenView {
  double screenWidth = 1024;
  double screenHeight = 768;
  double cameraWidth = 640;
  double cameraHeight = 480;
  double coverage = 0.8;     // the unrotated screen spans this fraction of the binding image side
  double keystone = 0.0;     // top edge shorter than the bottom by this fraction (< 0: longer)
  double rotationDeg = 0.0;  // about the screen's centre, clockwise in image coordinates
  double offsetX = 0.0;      // of the screen's centre from the image centre
  double offsetY = 0.0;
};

class Homography {
 public:
  // The identity map.
  Homography() = default;

  // The map taking each from[i] to to[i]. Empty when three points of either
  // side are (nearly) collinear or the system is singular.
  static std::optional<Homography> FromCorrespondences(const std::array<Point2, 4>& from,
                                                       const std::array<Point2, 4>& to);

  // Screen corners (0,0), (w,0), (w,h), (0,h) onto the quadrilateral the view
  // describes. Empty for non-positive sizes or a view that folds the screen.
  static std::optional<Homography> FromView(const ScreenView& view);

  // The image of p. Points on the vanishing line come out non-finite.
  Point2 Map(Point2 p) const;

  // The map back; empty when this one is singular (never for a built map).
  std::optional<Homography> Inverse() const;

  // Map(p) in sixteenths of a pixel, rounded, as calibration pairs carry
  // camera points. Empty when the result is non-finite or beyond int32.
  std::optional<POINT> MapSixteenths(Point2 p) const;

  // Row-major, normalised so that the last element is 1 where it can be.
  const std::array<double, 9>& Matrix() const { return m_; }

 private:
  explicit Homography(const std::array<double, 9>& m);

  std::array<double, 9> m_{1, 0, 0, 0, 1, 0, 0, 0, 1};
};

}  // namespace lumeno::sim
