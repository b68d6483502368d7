/*
 * Locates a calibration screen in camera images and ties its border squares to screen positions.
 * BuildInitialScreenMask stands apart: it thresholds a white-minus-black difference into a rough
 * screen region. DetectBorderSquares handles one group of 8 squares per call, searching for a
 * threshold that leaves 8 blobs and storing the detections and a filled half mask in groups_.
 * BuildFullScreenMask needs both groups valid: it merges them into a ring of 14 squares, finds the
 * top-left corner, makes the coordinate pairs and full mask, and passes the ratio of the half-mask
 * areas to the pattern.
 */
#include "ScreenGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "AngleOrder.h"
#include "BitmapOutput.h"
#include "Keltor.h"
#include "LargestRegion.h"
#include "PixelKernels.h"

namespace {

constexpr int kInitialMaskDilations = 10;
constexpr int kMinSquareArea = 5;  // smaller blobs are noise
// Both limits are inclusive for the search: the last level tried going down is 16 and the last
// going up is 255.
constexpr int kLowestThreshold = 16;
constexpr int kHighestThreshold = 255;

// Widened before the multiplication, so the product is not computed in 32 bits.
int64_t PixelCount(int width, int height) { return static_cast<int64_t>(width) * height; }

// True when the frame is non-empty and holds at least one element per pixel.
template <typename T>
bool HoldsPixels(const CImageFrameT<T>& frame) {
  // Also serves as the success check after StretchToBytes, which returns nothing.
  return frame.Width() > 0 && frame.Height() > 0 && frame.Data() != nullptr &&
         frame.Count() >= PixelCount(frame.Width(), frame.Height());
}

void SaveLevel1(const CalibrateDebug& debug, const CImageFrameT<unsigned char>& frame,
                const wchar_t* name) {
  if (debug.Level1()) SaveDebugFrame(frame, name);
}

void Show(const CalibrateDebug& debug, const CImageFrameT<unsigned char>& frame) {
  if (debug.view != nullptr) debug.view->ShowImage(frame);
}

// The histogram is passed as a reference to an array, so sizeof covers all 256 bins; with a
// pointer parameter the memset would clear only a pointer's worth. The caller must have checked
// that the image holds its pixels.
void Histogram(const CImageFrameT<unsigned char>& image, uint32_t (&histogram)[256]) {
  std::memset(histogram, 0, sizeof(histogram));
  const unsigned char* p = image.Data();
  const int64_t n = PixelCount(image.Width(), image.Height());
  for (int64_t i = 0; i < n; ++i) ++histogram[p[i]];
}

// Counts exact 255s, so it suits masks holding only 0 and 255, not grey images.
int64_t CountSet(const CImageFrameT<unsigned char>& mask) {
  const unsigned char* p = mask.Data();
  const int64_t n = PixelCount(mask.Width(), mask.Height());
  int64_t count = 0;
  for (int64_t i = 0; i < n; ++i) count += p[i] == 255;
  return count;
}

// A cleared camera-sized byte image; keeps the memory it already has.
bool MakeClearedImage(CImageFrameT<unsigned char>& image, int width, int height) {
  if (!image.Create(width, height, 1)) return false;
  std::memset(image.Data(), 0, static_cast<size_t>(image.Count()));
  return true;
}

// Vertices may lie outside the image; their pixels are dropped here, one at a time, so DrawLine
// needs no clipping of its own.
void PlotClipped(CImageFrameT<unsigned char>& image, int64_t x, int64_t y) {
  if (x < 0 || y < 0 || x >= image.Width() || y >= image.Height()) return;
  image.Data()[y * image.Width() + x] = 255;
}

// Bresenham's line with dy kept negative, so one error term serves all directions. From (0,0) to
// (2,1) the error starts at 2 - 1 = 1 and the pixels are (0,0), (1,1), (2,1). Both ends are drawn,
// and equal ends give a single pixel.
void DrawLine(CImageFrameT<unsigned char>& image, POINT a, POINT b) {
  int64_t x = a.x, y = a.y;
  const int64_t dx = std::llabs(static_cast<int64_t>(b.x) - a.x);
  const int64_t dy = -std::llabs(static_cast<int64_t>(b.y) - a.y);
  const int64_t sx = a.x < b.x ? 1 : -1, sy = a.y < b.y ? 1 : -1;
  int64_t error = dx + dy;
  for (;;) {
    PlotClipped(image, x, y);
    if (x == b.x && y == b.y) return;
    const int64_t e2 = 2 * error;
    if (e2 >= dy) {
      error += dy;
      x += sx;
    }
    if (e2 <= dx) {
      error += dx;
      y += sy;
    }
  }
}

// Each non-horizontal edge covers the rows [top, bottom) of its ends, so a
// vertex the outline passes through counts once, a lowest-on-screen turning
// vertex twice and a highest one not at all; either way the runs on both
// sides meet at the vertex, which the outline covers.
void FillRow(CImageFrameT<unsigned char>& image, const POINT* vertices, int count, int64_t y,
             std::vector<double>& crossings) {
  crossings.clear();
  for (int k = 0; k < count; ++k) {
    const POINT a = vertices[k], b = vertices[(k + 1) % count];
    // A horizontal edge has no single crossing and would divide by zero below; DrawLine has
    // already drawn it.
    if (a.y == b.y) continue;
    const int64_t top = std::min(a.y, b.y), bottom = std::max(a.y, b.y);
    if (y < top || y >= bottom) continue;
    // Exact enough: a crossing that is not a whole number lies at least
    // 1 / |b.y - a.y| away from one, far above the rounding of one division.
    crossings.push_back(a.x + static_cast<double>(y - a.y) * (static_cast<double>(b.x) - a.x) /
                                  (static_cast<double>(b.y) - a.y));
  }
  // Sorted crossings are taken in pairs, entering and leaving the polygon, which gives an even-odd
  // fill also for concave outlines.
  std::sort(crossings.begin(), crossings.end());
  unsigned char* row = image.Data() + y * image.Width();
  for (size_t k = 0; k + 1 < crossings.size(); k += 2) {
    // Rounding inwards keeps only pixels inside the span: crossings 2.3 and 6.7 fill columns 3 to
    // 6, while 3.2 and 3.8 give left 4, right 3 and fill nothing. The clamp to the image comes
    // before the conversion to integers and keeps memset inside the row.
    const double left = std::max(std::ceil(crossings[k]), 0.0);
    const double right = std::min(std::floor(crossings[k + 1]), image.Width() - 1.0);
    if (left > right) continue;
    const int64_t from = static_cast<int64_t>(left), to = static_cast<int64_t>(right);
    std::memset(row + from, 255, static_cast<size_t>(to - from + 1));
  }
}

POINT CentreOf(const TSquareDetection& d) { return POINT{d.centerX, d.centerY}; }

// Squared distances are enough for comparing and avoid a square root.
int64_t SquaredDistance(POINT a, POINT b) {
  const int64_t dx = static_cast<int64_t>(a.x) - b.x, dy = static_cast<int64_t>(a.y) - b.y;
  return dx * dx + dy * dy;
}

// Joins two views of one square: centres and fine positions are averaged, and the box becomes the
// union of both. Centres 101 and 104 give 102, as the half is dropped.
TSquareDetection Merge(const TSquareDetection& a, const TSquareDetection& b) {
  return TSquareDetection{(a.centerX + b.centerX) >> 1, (a.centerY + b.centerY) >> 1,
                          std::min(a.left, b.left),     std::min(a.top, b.top),
                          std::max(a.right, b.right),   std::max(a.bottom, b.bottom),
                          (a.fineX16 + b.fineX16) / 2,  (a.fineY16 + b.fineY16) / 2};
}

template <size_t N>
POINT MeanCentre(const std::array<TSquareDetection, N>& detections) {
  // N is cast to a signed type in the divisions below; dividing by a size_t would turn a negative
  // sum into a huge unsigned value.
  int64_t sx = 0, sy = 0;
  for (const TSquareDetection& d : detections) {
    sx += d.centerX;
    sy += d.centerY;
  }
  return POINT{static_cast<int32_t>(sx / static_cast<int64_t>(N)),
               static_cast<int32_t>(sy / static_cast<int64_t>(N))};
}

template <size_t N>
void SortAround(std::array<TSquareDetection, N>& detections, POINT centre) {
  // Puts the detections in angular order around the centre, so that neighbours in the array are
  // neighbours on the outline. The polygon fill and the corner test depend on this.
  SortByAngle(detections.data(), static_cast<int>(N), centre.x, centre.y, CentreOf);
}

// The outline turns at p by 30 degrees or more (or reverses, or two centres
// coincide): sin^2 of the turn >= 1/4, compared without dividing.
bool IsOutlineCorner(POINT a, POINT p, POINT b) {
  const int64_t ux = static_cast<int64_t>(p.x) - a.x, uy = static_cast<int64_t>(p.y) - a.y;
  const int64_t vx = static_cast<int64_t>(b.x) - p.x, vy = static_cast<int64_t>(b.y) - p.y;
  // Turns of 90 degrees or more must be caught here, because the sine falls again beyond 90 and a
  // near reversal would fail the test below. Coincident centres give a zero product and also count
  // as corners.
  if (ux * vx + uy * vy <= 0) return true;
  const int64_t cross = vx * uy - vy * ux;
  // With steps (10,0) and (10,5), about 27 degrees, 4 * 50 * 50 = 10000 is below 125 * 100 =
  // 12500: no corner. With (10,6), about 31 degrees, 14400 reaches 13600: a corner.
  return 4 * cross * cross >= (vx * vx + vy * vy) * (ux * ux + uy * uy);
}

// Of the box's corners and edge midpoints, the first one farthest from c.
POINT FarthestBoxPoint(const TSquareDetection& d, POINT c) {
  const int32_t mx = (d.left + d.right) / 2, my = (d.top + d.bottom) / 2;
  const POINT candidates[8] = {{d.left, d.top},    {mx, d.top},         {d.right, d.top},
                               {d.right, my},      {d.right, d.bottom}, {mx, d.bottom},
                               {d.left, d.bottom}, {d.left, my}};
  POINT best = candidates[0];
  int64_t bestDistance = SquaredDistance(best, c);
  for (const POINT& p : candidates) {
    const int64_t distance = SquaredDistance(p, c);
    // The strict comparison keeps the earlier candidate on a tie: for a box from 10 to 20 both
    // ways and c at (15,50), the two top corners are equally far and (10,10) wins.
    if (distance > bestDistance) {
      bestDistance = distance;
      best = p;
    }
  }
  return best;
}

}  // namespace

// Returns the highest level of the dark class, chosen to maximise the product of both class sizes
// and the squared distance of their means. With 100 pixels at level 10 and 100 at 200 the result
// is 10. An empty histogram, or one with a single used level, gives 0.
int OtsuThreshold(const uint32_t (&histogram)[256]) {
  uint64_t n = 0, total = 0;
  for (int i = 0; i < 256; ++i) {
    n += histogram[i];
    total += static_cast<uint64_t>(i) * histogram[i];
  }
  uint64_t t = 0, s = 0, bestScore = 0;
  int threshold = 0;
  for (int i = 0; i < 256; ++i) {
    // An unused level leaves the split unchanged; skipping it also keeps t from being 0 in the
    // division below.
    if (histogram[i] == 0) continue;
    t += histogram[i];
    s += static_cast<uint64_t>(i) * histogram[i];
    // Every pixel is now in the dark class, so the bright class would be empty and a division by a
    // = 0 would follow.
    if (t == n) break;
    const uint64_t a = n - t;
    // The means are whole levels; adding about a quarter of the divisor rounds up only from a
    // fraction of roughly three quarters.
    const int64_t m1 = static_cast<int64_t>((s + t / 4) / t);
    const int64_t m2 = static_cast<int64_t>((a / 4 + total - s) / a);
    const uint64_t spread = static_cast<uint64_t>((m1 - m2) * (m1 - m2));
    // The product fits 64 bits up to about 33 million pixels, where t * a can reach n * n / 4 and
    // spread 255 * 255.
    const uint64_t score = t * a * spread;
    if (score > bestScore) {
      bestScore = score;
      threshold = i;
    }
  }
  return threshold;
}

// Maps the lowest value to 0 and the highest to 255 linearly: with a range of 100 to 300, 200
// becomes 100 * 255 / 200 = 127. An unusable source leaves dst with size 0, which callers detect
// with HoldsPixels.
void StretchToBytes(const CImageFrameT<unsigned short>& src, CImageFrameT<unsigned char>& dst) {
  if (!HoldsPixels(src)) {
    dst.Create(0, 0, 1);
    return;
  }
  if (!dst.Create(src.Width(), src.Height(), 1)) return;
  const int64_t n = PixelCount(src.Width(), src.Height());
  const unsigned short* s = src.Data();
  unsigned short lo = s[0], hi = s[0];
  for (int64_t i = 1; i < n; ++i) {
    lo = std::min(lo, s[i]);
    hi = std::max(hi, s[i]);
  }
  unsigned char* d = dst.Data();
  // A flat image has no range to divide by; all its pixels become 255.
  if (lo == hi) {
    std::memset(d, 255, static_cast<size_t>(n));
    return;
  }
  const int32_t range = hi - lo;
  for (int64_t i = 0; i < n; ++i) d[i] = static_cast<unsigned char>((s[i] - lo) * 255 / range);
}

// Draws the outline first, then fills the rows between. The outline covers what the row fill
// leaves out, such as horizontal edges and the bottom vertices. Only 255s are written and nothing
// is cleared, so callers pass a cleared image.
void FillPolygon(CImageFrameT<unsigned char>& image, const POINT* vertices, int count) {
  if (vertices == nullptr || count < 1 || !HoldsPixels(image)) return;
  for (int k = 0; k < count; ++k) DrawLine(image, vertices[k], vertices[(k + 1) % count]);
  int64_t top = vertices[0].y, bottom = vertices[0].y;
  for (int k = 1; k < count; ++k) {
    top = std::min<int64_t>(top, vertices[k].y);
    bottom = std::max<int64_t>(bottom, vertices[k].y);
  }
  // FillRow computes its row pointer without a check, so rows must be clamped here. A polygon
  // wholly above or below the image leaves top > bottom and no row is filled.
  top = std::max<int64_t>(top, 0);
  bottom = std::min<int64_t>(bottom, image.Height() - 1);
  std::vector<double> crossings;
  crossings.reserve(static_cast<size_t>(count));
  for (int64_t y = top; y <= bottom; ++y) FillRow(image, vertices, count, y, crossings);
}

void CScreenGeometry::SetDebug(const CalibrateDebug& debug) { debug_ = debug; }

// Leaves the result in initialMask_, which is already overwritten when a later step returns false.
// Both sums must have the same size.
bool CScreenGeometry::BuildInitialScreenMask(const CImageFrameT<unsigned short>& whiteSum,
                                             const CImageFrameT<unsigned short>& blackSum) {
  if (!HoldsPixels(whiteSum) || !HoldsPixels(blackSum) || whiteSum.Width() != blackSum.Width() ||
      whiteSum.Height() != blackSum.Height())
    return false;
  const int width = whiteSum.Width(), height = whiteSum.Height();
  const int64_t n = PixelCount(width, height);
  if (!difference_.Create(width, height, 2)) return false;
  const unsigned short* white = whiteSum.Data();
  const unsigned short* black = blackSum.Data();
  unsigned short* diff = difference_.Data();
  for (int64_t i = 0; i < n; ++i)
    diff[i] = black[i] < white[i] ? static_cast<unsigned short>(white[i] - black[i]) : 0;

  StretchToBytes(difference_, initialMask_);
  if (!HoldsPixels(initialMask_)) return false;
  SaveLevel1(debug_, initialMask_, L"InitialScreenDiff.bmp");

  uint32_t histogram[256];
  Histogram(initialMask_, histogram);
  // Lowered to 85 percent of the Otsu level so that dimmer parts of the screen still pass: a level
  // of 100 becomes 85.
  const int threshold = OtsuThreshold(histogram) * 85 / 100;
  unsigned char* mask = initialMask_.Data();
  for (int64_t i = 0; i < n; ++i) mask[i] = mask[i] >= threshold ? 255 : 0;

  // The mask pointer taken above is used again for the dilations, so this call must leave the
  // image's buffer in place.
  const int64_t regionPixels = KeepLargestRegion(initialMask_);
  SaveLevel1(debug_, initialMask_, L"InitialScreenMask.bmp");
  // The region must cover at least an eighth of the image, 38400 pixels for 640 x 480. This is
  // tested before the dilations, so their growth does not help a small region pass.
  if (regionPixels <= 0 || regionPixels < n / 8) return false;

  for (int i = 0; i < kInitialMaskDilations; ++i) Morph_Dilate8(mask, mask, width, height);
  SaveLevel1(debug_, initialMask_, L"InitialScreenMaskDilated.bmp");
  return true;
}

// Binarises stretched_ at t, labels the blobs and returns how many are large enough. Each call
// rewrites bits_, the labeller's objects and live_, so removals made by SuppressNeighbours last
// only until the next pass. DetectBorderSquares must have sized bits_ first.
int CScreenGeometry::LabelAt(int t) {
  const int width = stretched_.Width(), height = stretched_.Height();
  ThresholdBytesToBits(stretched_.Data(), bits_.Words(), static_cast<unsigned char>(t),
                       width * height);
  labeller_.Detect(bits_.Words(), width, height);
  int count = 0;
  for (uint32_t i = 0; i < labeller_.objectCount; ++i) {
    live_[i] = labeller_.objects[i].area >= kMinSquareArea;
    count += live_[i];
  }
  return count;
}

int CScreenGeometry::LiveCount() const {
  int count = 0;
  for (uint32_t i = 0; i < labeller_.objectCount; ++i) count += live_[i];
  return count;
}

// Two blobs closer than twice their summed half-sizes are one square seen as
// two pieces, or a square and a reflection: the smaller goes.
void CScreenGeometry::SuppressNeighbours() {
  const int n = static_cast<int>(labeller_.objectCount);
  const TBlobObject* objects = labeller_.objects;
  auto halfSize = [](const TBlobObject& o) -> int64_t {
    return std::max(o.right - o.left, o.bottom - o.top) / 2;
  };
  for (int a = 0; a < n; ++a) {
    if (!live_[a]) continue;
    const int64_t ra = halfSize(objects[a]);
    const POINT ca{objects[a].centerX, objects[a].centerY};
    for (int b = a + 1; b < n; ++b) {
      if (!live_[b]) continue;
      const int64_t reach = ra + halfSize(objects[b]);
      // Two boxes with half-size 5 have a reach of 10, so centres less than 20 pixels apart count
      // as neighbours.
      if (SquaredDistance(ca, POINT{objects[b].centerX, objects[b].centerY}) >= 4 * reach * reach)
        continue;
      // On equal areas the earlier blob goes. Once a is dead it can suppress nothing more, but
      // blobs it removed before stay removed.
      if (objects[b].area >= objects[a].area) {
        live_[a] = false;
        break;
      }
      live_[b] = false;
    }
  }
}

// Walks the threshold one step at a time away from the Otsu value, in the
// direction the first count asked for, until 8 blobs remain.
bool CScreenGeometry::SearchThreshold(int otsu) {
  // Relies on live_ from the LabelAt call at the Otsu level. Too many blobs raise the threshold,
  // too few lower it: 6 blobs at level 90 lead to 89, 88 and so on.
  const int step = LiveCount() > kGroupSize ? 1 : -1;
  int t = otsu;
  while (step > 0 ? t < kHighestThreshold : t > kLowestThreshold) {
    t += step;
    ++lastSearchPasses_;
    lastThreshold_ = t;
    const int count = LabelAt(t);
    // With no blob left the search gives up instead of walking on to the limit.
    if (count == 0) return false;
    if (count == kGroupSize) return true;
    // The direction is never reversed, even when an upward search drops below 8.
    if (count < kGroupSize) continue;
    // Suppression is tried only when there are too many blobs. It may leave fewer than 8; the next
    // pass then starts from fresh labels.
    SuppressNeighbours();
    if (LiveCount() == kGroupSize) return true;
  }
  return false;
}

// Expects exactly 8 live blobs and a cleared half mask. It copies the blobs out of the labeller,
// whose objects the next detection overwrites.
void CScreenGeometry::AcceptGroup(GroupResult& result) {
  int k = 0;
  for (uint32_t i = 0; i < labeller_.objectCount && k < kGroupSize; ++i) {
    if (!live_[i]) continue;
    const TBlobObject& o = labeller_.objects[i];
    // The fine position is the centroid in sixteenths of a pixel, rounded: sumX 205 over area 20
    // gives (3280 + 10) / 20 = 164, or 10.25 pixels. The area is not zero, since live blobs have
    // at least 5 pixels.
    result.detections[k++] =
        TSquareDetection{o.centerX,
                         o.centerY,
                         o.left,
                         o.top,
                         o.right,
                         o.bottom,
                         static_cast<int32_t>((16LL * o.sumX + o.area / 2) / o.area),
                         static_cast<int32_t>((16LL * o.sumY + o.area / 2) / o.area)};
  }
  result.centre = MeanCentre(result.detections);
  SortAround(result.detections, result.centre);
  POINT outline[kGroupSize];
  for (int i = 0; i < kGroupSize; ++i) outline[i] = CentreOf(result.detections[i]);
  FillPolygon(result.halfMask, outline, kGroupSize);
  SaveLevel1(debug_, result.halfMask, L"ScreenMask.bmp");
  result.valid = true;
}

// Finds the 8 squares of one group and stores them in groups_[group]; BuildFullScreenMask needs a
// successful call for group 0 and for group 1, in either order.
bool CScreenGeometry::DetectBorderSquares(int group,
                                          const CImageFrameT<unsigned short>& litMinusDark) {
  if (group != 0 && group != 1) return false;
  const int width = litMinusDark.Width(), height = litMinusDark.Height();
  // The labeller starts every row at a word boundary and the thresholding
  // packs rows back to back: the two agree only for whole words per row.
  if (!HoldsPixels(litMinusDark) || width > kMaxWidth || height > kMaxHeight || width % 32 != 0)
    return false;
  StretchToBytes(litMinusDark, stretched_);
  if (!HoldsPixels(stretched_) || !bits_.EnsureSize(width, height)) return false;
  SaveLevel1(debug_, stretched_, L"BorderSquaresSrc.bmp");
  Show(debug_, stretched_);

  uint32_t histogram[256];
  Histogram(stretched_, histogram);
  // Pixels at level 0 are left out, so a large black background does not pull the threshold down.
  histogram[0] = 0;
  const int otsu = OtsuThreshold(histogram);
  lastThreshold_ = otsu;
  lastSearchPasses_ = 0;
  if (LabelAt(otsu) != kGroupSize && !SearchThreshold(otsu)) return false;

  GroupResult& result = groups_[group];
  // The group's stored result is first touched here, after the search has found 8 blobs.
  if (!binarised_.Create(width, height, 1) || !MakeClearedImage(result.halfMask, width, height))
    return false;
  // bits_ was last filled by the LabelAt pass that was accepted, so this image matches the chosen
  // blobs.
  ExpandBitsToBytes(reinterpret_cast<const unsigned char*>(bits_.Words()), binarised_.Data(),
                    width * height);
  SaveLevel1(debug_, binarised_, L"BorderSquaresBinarization.bmp");
  Show(debug_, binarised_);
  AcceptGroup(result);
  return true;
}

// The two groups share the middle squares of the side edges: the two closest
// pairs of detections across the groups, which must involve four different
// detections. Fills all_ with the 14 squares.
bool CScreenGeometry::PairSharedSquares() {
  const auto& upper = groups_[0].detections;
  const auto& lower = groups_[1].detections;
  int64_t best = std::numeric_limits<int64_t>::max(), second = best;
  int bestI = -1, bestJ = -1, secondI = -1, secondJ = -1;
  for (int i = 0; i < kGroupSize; ++i) {
    for (int j = 0; j < kGroupSize; ++j) {
      const int64_t distance = SquaredDistance(CentreOf(upper[i]), CentreOf(lower[j]));
      // A new closest pair pushes the old one down to second place, so one pass over the 64 pairs
      // yields both.
      if (distance < best) {
        second = best;
        secondI = bestI;
        secondJ = bestJ;
        best = distance;
        bestI = i;
        bestJ = j;
      } else if (distance < second) {
        second = distance;
        secondI = i;
        secondJ = j;
      }
    }
  }
  // The cross-group index checks never bite on a ring of squares: the
  // shared squares sit about half a group apart in the two orders.
  if (secondI < 0 || bestI == secondI || bestI == secondJ || secondI == bestJ || secondJ == bestJ)
    return false;
  // With two different squares shared on each side, 8 upper and 6 remaining lower squares fill the
  // 14 places. They are not in outline order yet; BuildFullScreenMask sorts them afterwards.
  int k = 0;
  for (int i = 0; i < kGroupSize; ++i) {
    if (i == bestI)
      all_[k++] = Merge(upper[i], lower[bestJ]);
    else if (i == secondI)
      all_[k++] = Merge(upper[i], lower[secondJ]);
    else
      all_[k++] = upper[i];
  }
  for (int j = 0; j < kGroupSize; ++j)
    if (j != bestJ && j != secondJ) all_[k++] = lower[j];
  return true;
}

// Of the corners left of the rotation centre (in rotated coordinates, where
// the screen's down is +y), the one seen at the steepest upward angle.
bool CScreenGeometry::FindTopLeftCorner(int& start) const {
  int corners[kBorderSquareCount];
  int cornerCount = 0;
  for (int k = 0; k < kBorderSquareCount; ++k) {
    // Adding the count before the modulo keeps the index of the previous square from going
    // negative at k = 0. all_ must already be in angular order.
    const POINT a = CentreOf(all_[(k + kBorderSquareCount - 1) % kBorderSquareCount]);
    const POINT b = CentreOf(all_[(k + 1) % kBorderSquareCount]);
    if (IsOutlineCorner(a, CentreOf(all_[k]), b)) corners[cornerCount++] = k;
  }
  // Any other number of corners means the ring does not look like a four-sided screen, and start
  // is left unset.
  if (cornerCount != 4) return false;
  int found = -1;
  int64_t bestRise = 0, bestRun = 1;  // (cy - y) / (x - cx), run < 0
  for (int c = 0; c < cornerCount; ++c) {
    const POINT r = rotation_.Apply(CentreOf(all_[corners[c]]));
    // Only corners strictly left of the centre remain, so run is negative and never 0.
    if (r.x >= rotation_.cx) continue;
    const int64_t rise = static_cast<int64_t>(rotation_.cy) - r.y;
    const int64_t run = static_cast<int64_t>(r.x) - rotation_.cx;
    // rise / run < bestRise / bestRun, both runs negative.
    if (found < 0 || rise * bestRun < bestRise * run) {
      // Multiplying by two negative runs keeps the direction of the comparison. With a run of -60
      // for both, a corner with rise 40 beats one with rise -40, because 40 * -60 = -2400 is less
      // than -40 * -60 = 2400.
      found = corners[c];
      bestRise = rise;
      bestRun = run;
    }
  }
  if (found < 0) return false;
  start = found;
  return true;
}

void CScreenGeometry::MakeBorderPairs(int start, const BorderSquares& borderSquares) {
  for (int k = 0; k < kBorderSquareCount; ++k) {
    // Walks the ring from the top-left corner, wrapping at the end. borderSquares must start at
    // the same corner and run in the same direction, as squares are matched by position alone.
    const TSquareDetection& d = all_[(start + k) % kBorderSquareCount];
    const POINT screen = BorderSquareCentre(borderSquares[k]);
    // The camera side is stored in sixteenths of a pixel, which keeps the subpixel centroid.
    pairs_[k] = TCalibCoordPair{screen.x, screen.y, d.fineX16, d.fineY16};
  }
}

// One vertex per pair, in pair order: the outermost point of its square.
void CScreenGeometry::FillScreenMask(int start) {
  POINT outline[kBorderSquareCount];
  for (int k = 0; k < kBorderSquareCount; ++k) {
    const TSquareDetection& d = all_[(start + k) % kBorderSquareCount];
    outline[k] = FarthestBoxPoint(d, allCentre_);
  }
  FillPolygon(screenMask_, outline, kBorderSquareCount);
  SaveLevel1(debug_, screenMask_, L"FullScrenMask.bmp");
  if (debug_.view == nullptr) return;
  // The labels read pairs_, so MakeBorderPairs has to run before this method. Dividing by 16
  // returns to whole pixels.
  for (int k = 0; k < kBorderSquareCount; ++k)
    debug_.view->Label(pairs_[k].cameraX / 16, pairs_[k].cameraY / 16, std::to_wstring(k));
}

// The steps build on each other: merging fills all_, the mean centre is needed for sorting, the
// corner search needs the sorted ring, and the pairs and mask need the corner. On a false return,
// members set by earlier steps keep their new values.
bool CScreenGeometry::BuildFullScreenMask(int cameraWidth, int cameraHeight,
                                          const BorderSquares& borderSquares,
                                          CArithSeriesRowPattern& pattern, int patternKind,
                                          int screenWidth, int screenHeight) {
  if (!groups_[0].valid || !groups_[1].valid || cameraWidth <= 0 || cameraHeight <= 0) return false;
  // The rotation comes from the two group centres, so that top and left can be judged on the
  // screen even when the camera is turned.
  rotation_ = ScreenRotation::FromCentres(groups_[0].centre, groups_[1].centre);
  if (!PairSharedSquares()) return false;
  allCentre_ = MeanCentre(all_);
  SortAround(all_, allCentre_);
  int start = 0;
  if (!FindTopLeftCorner(start)) return false;
  MakeBorderPairs(start, borderSquares);
  if (!MakeClearedImage(screenMask_, cameraWidth, cameraHeight)) return false;
  FillScreenMask(start);

  const int64_t upperPixels = CountSet(groups_[0].halfMask);
  // Guards the division: the ratio is the second half mask's area over the first's, so 24000 and
  // 20000 pixels give 1.2.
  if (upperPixels == 0) return false;
  ratio_ = static_cast<double>(CountSet(groups_[1].halfMask)) / static_cast<double>(upperPixels);
  return pattern.Build(patternKind, screenWidth, screenHeight, ratio_);
}
