// Where the screen lies in the camera image, as the automatic calibrator
// finds it: a rough screen mask from the white-minus-black difference, the
// camera positions of the 14 border squares (two groups of 8 that share two),
// and from them the screen's down direction, the upper- and lower-half masks,
// the full screen mask, the 14 border point pairs and the lower/upper area
// ratio that shapes the calibration pattern.
//
// Camera coordinates are pixels, origin top-left, y downwards. Every
// operation returns a plain success flag; after a failure the results of that
// operation are not to be used (a later attempt recomputes them), while the
// results of the other operations stay as they were.
#pragma once

#include <array>
#include <cstdint>

#include "BitFrame.h"
#include "CalibrateDebug.h"
#include "CalibrationPattern.h"
#include "ConnectedComponents.h"
#include "ScreenRotation.h"
#include "Vistrel.h"
#include "platform/types.h"

// One detected square: its blob's centre and bounding box (right and bottom
// exclusive).
struct TSquareDetection {
  int32_t centerX, centerY, left, top, right, bottom;
  // The blob's centroid in sixteenths of a pixel: what the border pair
  // carries, since the rounded centre costs up to a screen pixel of fit.
  int32_t fineX16 = 0, fineY16 = 0;
};

// Otsu threshold of a 256-bin histogram with integer class means: the first
// bin with the highest between-class score, 0 when fewer than two bins are
// occupied. Exact for totals up to 2^24 counts.
int OtsuThreshold(const uint32_t (&histogram)[256]);

// Min-max stretch of a 16-bit image to 8 bits: (v - min) * 255 / (max - min),
// 255 everywhere for a flat image. dst is sized like src (and left empty for
// an empty src or one with fewer elements than pixels).
void StretchToBytes(const CImageFrameT<unsigned short>& src, CImageFrameT<unsigned char>& dst);

// Sets to 255 the outline of the closed polygon (Bresenham lines, the last
// vertex joined to the first) and every pixel whose centre lies inside it
// (even-odd rule). Vertices may lie outside the image; what falls outside is
// clipped. Does nothing for fewer than one vertex or an image with fewer
// elements than pixels.
void FillPolygon(CImageFrameT<unsigned char>& image, const POINT* vertices, int count);

class CScreenGeometry {
 public:
  static constexpr int kGroupSize = 8;
  // Images the square detection takes: at most this large, the width a
  // multiple of 32 (the labeller's limits).
  static constexpr int kMaxWidth = 640;
  static constexpr int kMaxHeight = 480;

  // Debug level and, while simulating, the debug view; kept until replaced.
  void SetDebug(const CalibrateDebug& debug);

  // The rough screen area: the largest 8-connected region of the thresholded
  // white - black difference, dilated by 10 pixels. Both sums are the camera
  // size. False (not found) when the region covers less than w * h / 8 pixels,
  // or for empty or mismatched images.
  bool BuildInitialScreenMask(const CImageFrameT<unsigned short>& whiteSum,
                              const CImageFrameT<unsigned short>& blackSum);

  // Finds exactly 8 bright blobs in the lit - dark difference of one group
  // (0 upper, 1 lower), searching the threshold up or down from the Otsu
  // value; fills the group's detections (clockwise on the screen around their
  // mean centre), its mean centre and its half mask. False when no threshold
  // gives 8, for a group other than 0 or 1, and for an image the labeller
  // cannot take (empty, wider than 640, taller than 480, a width that is not
  // a multiple of 32, fewer elements than pixels). On false the group's previous results
  // stay.
  bool DetectBorderSquares(int group, const CImageFrameT<unsigned short>& litMinusDark);

  // From the two groups found last: the rotation, the 14 squares, the border
  // pairs (pair k uses borderSquares[k], starting at the top-left corner and
  // going clockwise), the screen mask of cameraWidth x cameraHeight and the
  // ratio; then builds the pattern with patternKind, screenWidth, screenHeight
  // and the ratio. False when a group is missing, the two groups do not share
  // two squares, the outline of the 14 does not have exactly 4 corners, no
  // corner lies left of the centre, the camera size is not positive, or the
  // pattern cannot be built.
  bool BuildFullScreenMask(int cameraWidth, int cameraHeight, const BorderSquares& borderSquares,
                           CArithSeriesRowPattern& pattern, int patternKind, int screenWidth,
                           int screenHeight);

  const CImageFrameT<unsigned char>& InitialScreenMask() const { return initialMask_; }
  const std::array<TSquareDetection, kGroupSize>& GroupDetections(int group) const {
    return groups_[GroupIndex(group)].detections;
  }
  // The upper centre (group 0) or the lower centre (group 1).
  POINT GroupCentre(int group) const { return groups_[GroupIndex(group)].centre; }
  // The upper-half (group 0) or lower-half (group 1) mask.
  const CImageFrameT<unsigned char>& HalfMask(int group) const {
    return groups_[GroupIndex(group)].halfMask;
  }
  // Clockwise around AllCentre(), in the order the pairs were taken from.
  const std::array<TSquareDetection, kBorderSquareCount>& AllSquares() const { return all_; }
  POINT AllCentre() const { return allCentre_; }
  const CImageFrameT<unsigned char>& ScreenMask() const { return screenMask_; }
  const ScreenRotation& Rotation() const { return rotation_; }
  // Screen pixels and camera sixteenths of a pixel.
  const std::array<TCalibCoordPair, kBorderSquareCount>& BorderPairs() const { return pairs_; }
  double Ratio() const { return ratio_; }

  // Of the last DetectBorderSquares that got past its size checks: the
  // threshold it ended at and how many passes the search made beyond the
  // Otsu threshold (0 when that one gave 8).
  int LastThreshold() const { return lastThreshold_; }
  int LastSearchPasses() const { return lastSearchPasses_; }

 private:
  using Labeller = CConnectedComponentScanlineAlogrithm<1024, kMaxWidth, kMaxHeight>;

  struct GroupResult {
    std::array<TSquareDetection, kGroupSize> detections{};
    POINT centre{};
    CImageFrameT<unsigned char> halfMask;
    bool valid = false;
  };

  static int GroupIndex(int group) { return group == 1 ? 1 : 0; }

  // Thresholds the stretched image at t and labels it; returns the number
  // of objects of more than 4 pixels, which are the ones left live.
  int LabelAt(int t);
  int LiveCount() const;
  void SuppressNeighbours();
  bool SearchThreshold(int otsu);
  void AcceptGroup(GroupResult& result);

  bool PairSharedSquares();
  bool FindTopLeftCorner(int& start) const;
  void MakeBorderPairs(int start, const BorderSquares& borderSquares);
  void FillScreenMask(int start);

  CalibrateDebug debug_;

  CImageFrameT<unsigned short> difference_;
  CImageFrameT<unsigned char> initialMask_;

  CImageFrameT<unsigned char> stretched_;
  CImageFrameT<unsigned char> binarised_;
  CBitFrame bits_;
  Labeller labeller_;
  std::array<bool, 1024> live_{};
  int lastThreshold_ = 0;
  int lastSearchPasses_ = 0;

  GroupResult groups_[2];
  std::array<TSquareDetection, kBorderSquareCount> all_{};
  POINT allCentre_{};
  ScreenRotation rotation_;
  std::array<TCalibCoordPair, kBorderSquareCount> pairs_{};
  CImageFrameT<unsigned char> screenMask_;
  double ratio_ = 0;
};
