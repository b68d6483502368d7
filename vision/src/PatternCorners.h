// The calibration pattern's inner corners in the camera image: each half's
// best capture is cleaned up against the black screen, its chessboard-corner
// response is turned into one blob per corner and refined to 1/16 pixel, and
// the corners of both halves are then matched to their marker indices by
// peeling the corner cloud ring by ring, outside in.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "BitFrame.h"
#include "CalibrateDebug.h"
#include "CalibrationPattern.h"
#include "ConnectedComponents.h"
#include "Dib.h"
#include "ScreenRotation.h"
#include "Vistrel.h"
#include "platform/types.h"

struct TPatternCorner {
  int32_t coarseX, coarseY;    // blob centre, pixels
  int32_t rotatedX, rotatedY;  // the coarse position in screen-down coordinates
  int32_t fineX, fineY;        // response-weighted centre, 1/16 pixel
};
static_assert(sizeof(TPatternCorner) == 24);

// In place: keeps capture - background / 2 (at least 0) where the screen mask
// is 255, stretches the result to 0-255, shows it in the simulation's view,
// then clears everything outside the mask. A capture whose size differs from
// the mask's or the background's, or that has fewer elements than pixels, is
// left unchanged.
void PreparePatternImage(CImageFrameT<unsigned char>& capture,
                         const CImageFrameT<unsigned char>& screenMask,
                         const CImageFrameT<unsigned char>& background,
                         const CalibrateDebug& debug);

// The expected distance between neighbouring markers of one half, in pixels:
// the integer square root of (255 pixels of the half mask) / count, where
// count is the half's cell count: neighbouring markers are one cell apart,
// while a half with a single marker row has far fewer markers than its area
// suggests. 0 when count is not positive.
int PatternSpacing(const CImageFrameT<unsigned char>& halfMask, int count);

class CPatternCornerDetector {
 public:
  // Largest image the labeller takes.
  static constexpr int kMaxWidth = 640;
  static constexpr int kMaxHeight = 480;
  static constexpr int kMaxObjects = 256;
  static constexpr int kMaxNeighbours = 16;

  void SetDebug(const CalibrateDebug& debug) { debug_ = debug; }

  // Finds `expected` corners in a prepared capture and appends their records
  // at corners[fillCount ...], advancing fillCount. The screen mask (null: all
  // of the image) limits where corners may lie; spacing (PatternSpacing)
  // chooses the ring radius and the suppression radius. Returns false, with
  // fillCount and corners unchanged, when fewer blobs than expected are found
  // (writing "Missing_Corner.bmp"), for an image the labeller cannot take
  // (wider than 640, taller than 480, width * height not a multiple of 32),
  // for sizes that differ from the mask's, and when corners has no room.
  // Reuses its work buffers between calls.
  bool DetectPatternCorners(int expected, const CImageFrameT<unsigned char>* screenMask,
                            const CImageFrameT<unsigned char>& prepared,
                            const ScreenRotation& rotation, int spacing,
                            std::vector<TPatternCorner>& corners, int& fillCount);

  // Assigns corners[0 .. count - 1] to marker indices by their rotated
  // positions, one layer of the pattern after the other, outermost first:
  // markerOfCorner[i] becomes the marker index of corner i, or -1. Returns
  // false when some layer does not match (markerOfCorner then partly set).
  // Writes "LayerMatch.bmp" (cameraWidth x cameraHeight; the layers' points
  // only at debug level 1) whether or not the match succeeds.
  bool MatchPatternLayers(const std::vector<TPatternCorner>& corners, int count,
                          const std::vector<CalibrateLayer>& layers, int cameraWidth,
                          int cameraHeight, std::vector<int32_t>& markerOfCorner);

  // The match without the debug picture and its file; otherwise as above.
  bool AssignPatternLayers(const std::vector<TPatternCorner>& corners, int count,
                           const std::vector<CalibrateLayer>& layers,
                           std::vector<int32_t>& markerOfCorner);

 private:
  struct Neighbour {
    bool used;
    int32_t index;  // into work_
    double distance2;
  };
  // One corner still unassigned.
  struct LayerRecord {
    POINT position;  // rotated
    int32_t corner;
    int32_t neighbourCount;
    bool boundary;
    Neighbour neighbours[kMaxNeighbours];
  };

  bool SizesAccepted(const CImageFrameT<unsigned char>* screenMask,
                     const CImageFrameT<unsigned char>& prepared) const;
  void ComputeMaskedResponse(const CImageFrameT<unsigned char>* screenMask,
                             const CImageFrameT<unsigned char>& prepared, int spacing);
  void BuildDebugImage(const CImageFrameT<unsigned char>& prepared);
  int SuppressNeighbours(int spacing);
  bool RefineCorner(const TBlobObject& object, TPatternCorner& corner) const;
  void SaveDetectionResult(const TPatternCorner* found, int expected, int kept);
  void SaveRotatedPositions(const TPatternCorner* found, int expected,
                            const ScreenRotation& rotation);

  bool MatchLayers(const std::vector<TPatternCorner>& corners, int count,
                   const std::vector<CalibrateLayer>& layers, std::vector<int32_t>& markerOfCorner,
                   CDib* picture);
  void FindNeighbours();
  bool OnBoundary(LayerRecord& record);
  bool MatchRingLayer(const CalibrateLayer& layer, int layerIndex,
                      std::vector<int32_t>& markerOfCorner, CDib* picture);
  bool MatchLineLayer(const CalibrateLayer& layer, bool alongY, int layerIndex,
                      std::vector<int32_t>& markerOfCorner, CDib* picture);

  CalibrateDebug debug_;
  CImageFrameT<unsigned char> response_;
  CImageFrameT<unsigned char> mask_;
  CImageFrameT<unsigned char> debugImage_;
  CBitFrame bits_;
  CConnectedComponentScanlineAlogrithm<kMaxObjects, kMaxWidth, kMaxHeight> labeller_;
  bool live_[kMaxObjects] = {};
  std::array<TPatternCorner, kMaxObjects> found_{};

  std::vector<LayerRecord> work_;
  std::vector<int32_t> ring_;  // indices into work_
  CDib picture_;
};

// Writes the composite "corner_match_result.bmp" (every debug level): the
// brighter of the two prepared halves averaged with the border-match image,
// an arrow from the upper to the lower centre, the corners' coarse positions
// red (corners[0 .. count - 1]) and the square centres cyan. Returns false,
// writing nothing, when the three images differ in size or are empty, or count
// exceeds the corner list.
bool SaveCornerMatchResult(const CImageFrameT<unsigned char>& preparedUpper,
                           const CImageFrameT<unsigned char>& preparedLower,
                           const CImageFrameT<unsigned char>& borderMatch, POINT upperCentre,
                           POINT lowerCentre, const std::vector<TPatternCorner>& corners, int count,
                           const std::vector<POINT>& squareCentres);
