// The layer match of CPatternCornerDetector: the corner cloud is peeled from
// the outside in; each peeled boundary is ordered round its mean, its four
// sharp turns are found, and counting starts at the top-left one.
#include <algorithm>
#include <cstdint>

#include "AngleOrder.h"
#include "BitmapOutput.h"
#include "PatternCorners.h"

namespace {

// A gap between neighbours wider than 145 degrees: cos^2(145 degrees).
constexpr double kWideGapCos2 = 0.6710100716628343;
// A turn of 30 degrees or more: sin^2(30 degrees).
constexpr double kCornerTurnSin2 = 0.25;

constexpr COLORREF kLayerColours[] = {RGB(255, 0, 0), RGB(0, 255, 0),   RGB(255, 255, 0),
                                      RGB(0, 0, 255), RGB(255, 0, 255), RGB(0, 255, 255)};

// The colours repeat after six layers, so layer 6 is red again like layer 0.
COLORREF LayerColour(int layerIndex) {
  return kLayerColours[layerIndex % static_cast<int>(std::size(kLayerColours))];
}

// Marks a 3 x 3 block; SetPixel drops whatever falls outside the picture, so points at the edge
// need no check here.
void PaintPoint(CDib* picture, POINT p, int layerIndex) {
  if (picture == nullptr) return;
  const COLORREF colour = LayerColour(layerIndex);
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) picture->SetPixel(p.x + dx, p.y + dy, colour);
}

}  // namespace

// Gives each remaining corner its nearest neighbours, up to kMaxNeighbours, by inserting every
// other corner into a short list sorted by distance. It compares all pairs, so the time grows with
// the square of the corner count. The stored indices refer to positions in work_ and go stale once
// corners are erased, so each ring layer runs this again.
void CPatternCornerDetector::FindNeighbours() {
  const int count = static_cast<int>(work_.size());
  for (int i = 0; i < count; ++i) {
    LayerRecord& record = work_[i];
    record.neighbourCount = 0;
    for (int j = 0; j < count; ++j) {
      if (j == i) continue;
      const double dx = static_cast<double>(work_[j].position.x) - record.position.x;
      const double dy = static_cast<double>(work_[j].position.y) - record.position.y;
      const double d2 = dx * dx + dy * dy;
      int at = record.neighbourCount;
      while (at > 0 && record.neighbours[at - 1].distance2 > d2) --at;  // ties stay behind
      // The list is full and this corner is no nearer than any entry in it.
      if (at >= kMaxNeighbours) continue;
      // When the list is full, the shift starts at its last slot and so drops the farthest
      // neighbour.
      const int last = std::min(record.neighbourCount, kMaxNeighbours - 1);
      for (int k = last; k > at; --k) record.neighbours[k] = record.neighbours[k - 1];
      record.neighbours[at] = Neighbour{false, j, d2};
      if (record.neighbourCount < kMaxNeighbours) ++record.neighbourCount;
    }
  }
}

// Decides whether a corner lies on the outside of the cloud by looking for a wide empty angle
// between neighbours that follow each other round it. The cross product test needs them sorted by
// turning from +x towards +y. The sort replaces the distance order left by FindNeighbours. A
// corner without neighbours is not on the boundary.
bool CPatternCornerDetector::OnBoundary(LayerRecord& record) {
  const int count = record.neighbourCount;
  SortByAngle(record.neighbours, count, record.position.x, record.position.y,
              [this](const Neighbour& n) { return work_[n.index].position; });
  for (int k = 0; k < count; ++k) {
    const POINT& pa = work_[record.neighbours[k].index].position;
    const POINT& pb = work_[record.neighbours[(k + 1) % count].index].position;
    const int64_t ax = pa.x - record.position.x, ay = pa.y - record.position.y;
    const int64_t bx = pb.x - record.position.x, by = pb.y - record.position.y;
    // Going round from a to b the long way: nothing lies in a half-turn there.
    if (ax * by - ay * bx < 0) return true;
    const double dot = static_cast<double>(ax * bx + ay * by);
    // The squared cosine loses its sign, so only obtuse angles may get to it; this also keeps a
    // neighbour at the same position, whose dot product is 0, out of the division. For a = (10, 0)
    // and b = (-10, 5) the ratio is 10000 / 12500 = 0.8, a wide gap; for b = (-10, 10) it is 0.5,
    // which is not.
    if (dot < 0) {
      const double a2 = static_cast<double>(ax * ax + ay * ay);
      const double b2 = static_cast<double>(bx * bx + by * by);
      if (dot * dot / (a2 * b2) > kWideGapCos2) return true;
    }
  }
  return false;
}

// Peels one ring off the cloud: collects the boundary corners, orders them round their mean, finds
// the four turns and hands out the layer's markers from the top-left turn on. A failure returns
// before any marker is written or any corner erased.
bool CPatternCornerDetector::MatchRingLayer(const CalibrateLayer& layer, int layerIndex,
                                            std::vector<int32_t>& markerOfCorner, CDib* picture) {
  FindNeighbours();
  ring_.clear();
  for (int i = 0; i < static_cast<int>(work_.size()); ++i) {
    work_[i].boundary = OnBoundary(work_[i]);
    if (work_[i].boundary) ring_.push_back(i);
  }
  // Painted before the count is checked, so that a failed match shows what it found.
  for (const int i : ring_) PaintPoint(picture, work_[i].position, layerIndex);
  const int m = static_cast<int>(layer.indices.size());
  // One corner too many or too few would shift every marker after it, so the count must match
  // exactly. This also keeps m from being 0 in the divisions below.
  if (static_cast<int>(ring_.size()) != m || m < 4) return false;  // a ring has 4 corners

  int64_t sumX = 0, sumY = 0;
  for (const int i : ring_) {
    LayerRecord& record = work_[i];
    for (int k = 0; k < record.neighbourCount; ++k)
      record.neighbours[k].used = work_[record.neighbours[k].index].boundary;
    sumX += record.position.x;
    sumY += record.position.y;
  }
  const int64_t meanX = sumX / m, meanY = sumY / m;
  // Puts the ring in order round its mean, so that the entries before and after k are its
  // neighbours along the outline, wrapping at the ends.
  SortByAngle(ring_.data(), m, meanX, meanY, [this](int i) { return work_[i].position; });

  int cornerCount = 0, topLeft = -1;
  double topLeftKey = 0;
  for (int k = 0; k < m; ++k) {
    const POINT& p = work_[ring_[k]].position;
    const POINT& a = work_[ring_[(k + m - 1) % m]].position;
    const POINT& b = work_[ring_[(k + 1) % m]].position;
    const int64_t pax = p.x - a.x, pay = p.y - a.y, pbx = p.x - b.x, pby = p.y - b.y;
    // Both vectors point to p, so on a straight run they are opposite and the dot product is
    // negative. Zero or more means a turn of at least 90 degrees. Sending a repeated point this
    // way also avoids a division by zero below.
    bool corner = pax * pbx + pay * pby >= 0;  // also true for a repeated point
    if (!corner) {
      const double cross = static_cast<double>(pax * pby - pay * pbx);
      const double pa2 = static_cast<double>(pax * pax + pay * pay);
      const double pb2 = static_cast<double>(pbx * pbx + pby * pby);
      // The squared sine of the turn. For a = (0, 0), p = (10, 0) and b = (18, 6) the cross
      // product is -60 and the ratio 3600 / 10000 = 0.36, so p is a corner; with b = (20, 0) it is
      // 0.
      corner = cross * cross / (pb2 * pa2) >= kCornerTurnSin2;
    }
    if (!corner) continue;
    ++cornerCount;
    // Only turns left of the mean can be the top-left one; this also keeps the divisor below from
    // being zero.
    if (p.x >= meanX) continue;
    // The smallest key belongs to the turn highest in angle on the left side. With the mean at
    // (50, 50), the turn (10, 10) gives 40 / -40 = -1 and (10, 90) gives 1, so (10, 10) wins.
    const double key = static_cast<double>(meanY - p.y) / static_cast<double>(p.x - meanX);
    if (topLeft < 0 || key < topLeftKey) {
      topLeft = k;
      topLeftKey = key;
    }
  }
  if (cornerCount != 4 || topLeft < 0) return false;

  // Ring order wraps round: with m = 8 and topLeft = 6 the markers go to ring entries 6, 7, 0, 1
  // and so on. The corner field holds the index in the caller's list, which stays valid when work_
  // shrinks.
  for (int k = 0; k < m; ++k)
    markerOfCorner[work_[ring_[(topLeft + k) % m]].corner] = layer.indices[k];
  // Must come last, since erasing shifts the positions that ring_ refers to. What remains is the
  // cloud for the next layer inwards.
  work_.erase(
      std::remove_if(work_.begin(), work_.end(), [](const LayerRecord& r) { return r.boundary; }),
      work_.end());
  return true;
}

// Matches a single row or column by repeatedly taking the corner with the smallest coordinate.
// With alongY, corners at y 30, 10 and 20 and markers 7, 8 and 9, the corner at 10 gets 7, the one
// at 20 gets 8 and the one at 30 gets 9.
bool CPatternCornerDetector::MatchLineLayer(const CalibrateLayer& layer, bool alongY,
                                            int layerIndex, std::vector<int32_t>& markerOfCorner,
                                            CDib* picture) {
  // A line has to use up all the corners that are left. Equal counts also guarantee that
  // min_element finds one on every turn of the loop.
  if (work_.size() != layer.indices.size()) return false;
  for (const int32_t marker : layer.indices) {
    auto first = std::min_element(
        work_.begin(), work_.end(), [alongY](const LayerRecord& a, const LayerRecord& b) {
          return alongY ? a.position.y < b.position.y : a.position.x < b.position.x;
        });
    markerOfCorner[first->corner] = marker;
    PaintPoint(picture, first->position, layerIndex);
    work_.erase(first);
  }
  return true;
}

// Works through the layers in the order given, which must be from the outermost inwards because
// each ring is taken off the outside of what is left. On a failed layer the markers of the earlier
// ones stay in markerOfCorner.
bool CPatternCornerDetector::MatchLayers(const std::vector<TPatternCorner>& corners, int count,
                                         const std::vector<CalibrateLayer>& layers,
                                         std::vector<int32_t>& markerOfCorner, CDib* picture) {
  if (count < 0 || static_cast<size_t>(count) > corners.size()) {
    markerOfCorner.clear();
    return false;
  }
  // -1 marks a corner without a marker; corners left over after the last layer keep it and do not
  // make the match fail.
  markerOfCorner.assign(static_cast<size_t>(count), -1);
  // Resizing can keep records from an earlier call, so the loop below resets their position,
  // corner, count and boundary flag.
  work_.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    LayerRecord& record = work_[i];
    record.position = POINT{corners[i].rotatedX, corners[i].rotatedY};
    record.corner = i;
    record.neighbourCount = 0;
    record.boundary = false;
  }
  for (int n = 0; n < static_cast<int>(layers.size()); ++n) {
    const CalibrateLayer& layer = layers[n];
    // Stays false for a layer with a width or height below 1, which therefore fails the match. A 1
    // x 1 layer is handled as a column.
    bool matched = false;
    if (layer.width >= 2 && layer.height >= 2)
      matched = MatchRingLayer(layer, n, markerOfCorner, picture);
    else if (layer.width == 1 && layer.height >= 1)
      matched = MatchLineLayer(layer, true, n, markerOfCorner, picture);
    else if (layer.height == 1 && layer.width >= 2)
      matched = MatchLineLayer(layer, false, n, markerOfCorner, picture);
    if (!matched) return false;
  }
  return true;
}

bool CPatternCornerDetector::AssignPatternLayers(const std::vector<TPatternCorner>& corners,
                                                 int count,
                                                 const std::vector<CalibrateLayer>& layers,
                                                 std::vector<int32_t>& markerOfCorner) {
  return MatchLayers(corners, count, layers, markerOfCorner, nullptr);
}

bool CPatternCornerDetector::MatchPatternLayers(const std::vector<TPatternCorner>& corners,
                                                int count,
                                                const std::vector<CalibrateLayer>& layers,
                                                int cameraWidth, int cameraHeight,
                                                std::vector<int32_t>& markerOfCorner) {
  picture_.Create(cameraWidth, cameraHeight);
  // A null picture turns off the painting, either because the debug level is off or because the
  // bitmap could not be created.
  CDib* picture = debug_.Level1() && !picture_.IsEmpty() ? &picture_ : nullptr;
  const bool matched = MatchLayers(corners, count, layers, markerOfCorner, picture);
  // Runs whether or not the layers matched, so the picture of a failed match is passed on too.
  SaveDebugDib(picture_, L"LayerMatch.bmp");
  return matched;
}
