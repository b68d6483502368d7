/*
 * Cleans up a camera capture of the calibration pattern, finds the corners in it and draws
 * pictures of the outcome. DetectPatternCorners takes an image prepared by PreparePatternImage,
 * computes a corner response, thresholds it into packed bits, labels the blobs, drops close
 * neighbours and refines the remaining ones against the same response. The steps hand their data
 * on through members such as response_, bits_ and labeller_, so their order matters and one
 * detector cannot serve two calls at once. The caller's list changes only when a whole detection
 * succeeds.
 */
#include "PatternCorners.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BitmapOutput.h"
#include "ChessResponse.h"
#include "Keltor.h"
#include "PixelKernels.h"

namespace {

constexpr unsigned char kMaskOn = 255;
// The lowest response that becomes a set bit and so part of a blob.
constexpr unsigned char kResponseThreshold = 8;
constexpr int kArrowStroke = 10;  // pixels
constexpr double kArrowHalfAngle = 30.0 * 3.14159265358979323846 / 180.0;

constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kGreen = RGB(0, 255, 0);
constexpr COLORREF kMagenta = RGB(255, 0, 255);
constexpr COLORREF kCyan = RGB(0, 255, 255);

int PixelCount(const CImageFrameT<unsigned char>& frame) { return frame.Width() * frame.Height(); }

// The loops here walk width * height elements through raw pointers, so a buffer shorter than its
// stated size has to be turned away first.
bool HoldsPixels(const CImageFrameT<unsigned char>& frame) {
  return frame.Width() > 0 && frame.Height() > 0 && frame.Data() != nullptr &&
         frame.Count() >= PixelCount(frame);
}

bool SameSize(const CImageFrameT<unsigned char>& a, const CImageFrameT<unsigned char>& b) {
  return a.Width() == b.Width() && a.Height() == b.Height();
}

// Maps the darkest value to 0 and the brightest to 255 through a table, which saves a division per
// pixel. With a range of 50 to 150, the value 100 becomes 50 * 255 / 100 = 127.
void StretchInPlace(unsigned char* pixels, int count) {
  if (count <= 0) return;
  const auto [lo, hi] = std::minmax_element(pixels, pixels + count);
  const int mn = *lo, mx = *hi;
  // A flat image stays as it is; its range of 0 would be a division by zero below.
  if (mn == mx) return;
  std::array<unsigned char, 256> table{};
  for (int v = mn; v <= mx; ++v) table[v] = static_cast<unsigned char>((v - mn) * 255 / (mx - mn));
  for (int i = 0; i < count; ++i) pixels[i] = table[pixels[i]];
}

// A grey frame as it is, in 24 bits.
bool GreyToDib(const CImageFrameT<unsigned char>& frame, CDib& dib) {
  if (!dib.Create(frame.Width(), frame.Height())) return false;
  for (int y = 0; y < frame.Height(); ++y) {
    const unsigned char* row = frame.Data() + static_cast<size_t>(y) * frame.Width();
    // The DIB keeps its bottom row first: in an image 480 high, row 0 goes to DIB row 479. Stride,
    // not width, separates the rows.
    uint8_t* out = dib.Bits() + static_cast<size_t>(frame.Height() - 1 - y) * dib.Stride();
    for (int x = 0; x < frame.Width(); ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = row[x];
  }
  return true;
}

// A small plus, so single points stay visible in the debug pictures.
void MarkPoint(CDib& dib, int x, int y, COLORREF colour) {
  dib.SetPixel(x, y, colour);
  dib.SetPixel(x - 1, y, colour);
  dib.SetPixel(x + 1, y, colour);
  dib.SetPixel(x, y - 1, colour);
  dib.SetPixel(x, y + 1, colour);
}

// Bresenham's line for every direction, both end points included. From (0, 0) to (3, 1) it sets
// (0, 0), (1, 0), (2, 1) and (3, 1).
void DrawLine(CImageFrameT<unsigned char>& image, POINT from, POINT to, unsigned char value) {
  int x = from.x, y = from.y;
  // dy is kept negative so that a single error term can serve both axes; the two comparisons below
  // depend on that sign.
  const int dx = std::abs(to.x - x), dy = -std::abs(to.y - y);
  const int sx = x < to.x ? 1 : -1, sy = y < to.y ? 1 : -1;
  int error = dx + dy;
  for (;;) {
    // Each pixel is tested by itself, so a line that starts or ends outside the image still shows
    // the part that lies inside.
    if (x >= 0 && y >= 0 && x < image.Width() && y < image.Height())
      image.Data()[static_cast<size_t>(y) * image.Width() + x] = value;
    if (x == to.x && y == to.y) return;
    // Both tests use the error from before this step, so x and y may both move in one round, which
    // gives a diagonal step.
    const int e2 = 2 * error;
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

// Two strokes at the head, turned either way from the direction back to the tail.
void DrawArrowHead(CImageFrameT<unsigned char>& image, POINT tail, POINT head) {
  const double bx = tail.x - head.x, by = tail.y - head.y;
  const double length = std::sqrt(bx * bx + by * by);
  // Equal points have no direction, and the length is a divisor below.
  if (length == 0) return;
  for (const double angle : {kArrowHalfAngle, -kArrowHalfAngle}) {
    const double c = std::cos(angle), s = std::sin(angle);
    // Turns the vector from head to tail by the angle and scales it to length 1. With the tail at
    // (0, 0) and the head at (100, 0), the strokes end at (91, -5) and (91, 5).
    const double ux = (bx * c - by * s) / length, uy = (bx * s + by * c) / length;
    const POINT end{head.x + static_cast<int32_t>(std::lround(kArrowStroke * ux)),
                    head.y + static_cast<int32_t>(std::lround(kArrowStroke * uy))};
    DrawLine(image, head, end, 255);
  }
}

}  // namespace

void PreparePatternImage(CImageFrameT<unsigned char>& capture,
                         const CImageFrameT<unsigned char>& screenMask,
                         const CImageFrameT<unsigned char>& background,
                         const CalibrateDebug& debug) {
  if (!HoldsPixels(capture) || !HoldsPixels(screenMask) || !HoldsPixels(background) ||
      !SameSize(capture, screenMask) || !SameSize(capture, background))
    return;
  const int count = PixelCount(capture);
  unsigned char* pixels = capture.Data();
  const unsigned char* mask = screenMask.Data();
  const unsigned char* black = background.Data();
  // Only half of the black level is taken off: a capture value of 100 over a background of 40
  // gives 80, while 10 over 40 would be negative and gives 0.
  for (int i = 0; i < count; ++i)
    pixels[i] =
        mask[i] == kMaskOn ? static_cast<unsigned char>(std::max(0, pixels[i] - black[i] / 2)) : 0;
  // If at least one pixel lies outside the mask, the minimum is 0, so the stretch then only scales
  // by the maximum and leaves the outside at 0.
  StretchInPlace(pixels, count);
  if (debug.view != nullptr) debug.view->ShowImage(capture);
  for (int i = 0; i < count; ++i) pixels[i] &= mask[i];
}

int PatternSpacing(const CImageFrameT<unsigned char>& halfMask, int count) {
  if (count <= 0 || !HoldsPixels(halfMask)) return 0;
  const int pixels = PixelCount(halfMask);
  const int64_t area = std::count(halfMask.Data(), halfMask.Data() + pixels, kMaskOn);
  // Both roundings go down: an area of 10000 pixels for 60 cells gives 166 per cell and a spacing
  // of 12.
  return static_cast<int>(std::sqrt(static_cast<double>(area / count)));
}

bool CPatternCornerDetector::SizesAccepted(const CImageFrameT<unsigned char>* screenMask,
                                           const CImageFrameT<unsigned char>& prepared) const {
  const int width = prepared.Width(), height = prepared.Height();
  if (!HoldsPixels(prepared) || width > kMaxWidth || height > kMaxHeight) return false;
  // The limits above keep this product at 307200 or less, so it fits an int.
  if ((width * height) % 32 != 0) return false;  // the bit frame holds whole words only
  return screenMask == nullptr || (HoldsPixels(*screenMask) && SameSize(*screenMask, prepared));
}

void CPatternCornerDetector::ComputeMaskedResponse(const CImageFrameT<unsigned char>* screenMask,
                                                   const CImageFrameT<unsigned char>& prepared,
                                                   int spacing) {
  const int width = prepared.Width(), height = prepared.Height(), count = width * height;
  response_.Create(width, height, 1);
  mask_.Create(width, height, 1);
  // The erosion below works in place, so it needs a copy of the caller's mask. Without a mask, the
  // full image is taken as the screen.
  if (screenMask != nullptr)
    std::memcpy(mask_.Data(), screenMask->Data(), static_cast<size_t>(count));
  else
    std::memset(mask_.Data(), kMaskOn, static_cast<size_t>(count));
  // The mask shrinks by the ring radius so that no ring reaches past the screen's edge.
  const int radius = ChessRingRadius(spacing);
  for (int i = 0; i < radius; ++i) Morph_Erode8(mask_.Data(), mask_.Data(), width, height);
  ComputeChessResponse(prepared.Data(), width, response_.Data(), width, width, height, radius);
  unsigned char* response = response_.Data();
  const unsigned char* mask = mask_.Data();
  // ANDing with 255 keeps a response and with 0 removes it, so nothing outside the shrunken mask
  // reaches the threshold.
  for (int i = 0; i < count; ++i) response[i] &= mask[i];
}

// Lays the thresholded bits over the prepared image: set bits turn white, the other pixels keep
// their grey. It reads bits_, so the threshold step must have run for this image first.
void CPatternCornerDetector::BuildDebugImage(const CImageFrameT<unsigned char>& prepared) {
  const int count = PixelCount(prepared);
  debugImage_.Create(prepared.Width(), prepared.Height(), 1);
  ExpandBitsToBytes(reinterpret_cast<const unsigned char*>(bits_.Words()), debugImage_.Data(),
                    count);
  unsigned char* out = debugImage_.Data();
  const unsigned char* in = prepared.Data();
  for (int i = 0; i < count; ++i) out[i] = std::max(out[i], in[i]);
}

// Keeps one blob where several lie closer together than the suppression radius, and returns how
// many remain. The larger area wins; on a tie the later one does. With areas 5, 9 and 4 all close
// together, the first falls to the second, which then removes the third.
int CPatternCornerDetector::SuppressNeighbours(int spacing) {
  // A spacing of 20 gives a radius of 12: centres 11 pixels apart compete, while centres exactly
  // 12 apart both stay.
  const int radius = spacing / 2 + 2;
  const int64_t radius2 = static_cast<int64_t>(radius) * radius;
  const int count = static_cast<int>(labeller_.objectCount);
  TBlobObject* objects = labeller_.objects;
  std::fill(live_, live_ + count, true);
  for (int a = 0; a < count; ++a) {
    if (!live_[a]) continue;
    for (int b = a + 1; b < count; ++b) {
      if (!live_[b]) continue;
      const int64_t dx = objects[a].centerX - objects[b].centerX;
      const int64_t dy = objects[a].centerY - objects[b].centerY;
      if (dx * dx + dy * dy >= radius2) continue;
      if (objects[b].area >= objects[a].area) {
        live_[a] = false;
        // A removed blob must not go on to remove others, but those it has already beaten stay
        // removed.
        break;
      }
      live_[b] = false;
    }
  }
  // Closes the gaps in place. kept never runs ahead of i, so no survivor is overwritten before it
  // is moved, and the lowered count hides the rest from the later sort.
  int kept = 0;
  for (int i = 0; i < count; ++i)
    if (live_[i]) objects[kept++] = objects[i];
  labeller_.objectCount = static_cast<uint32_t>(kept);
  return kept;
}

// Derives two centres for one blob: the rounded mean of its pixels, and a mean weighted by the
// response over its bounding box. The box may also hold pixels below the threshold, and these
// count with their own weight. The area must not be 0, since it is a divisor.
bool CPatternCornerDetector::RefineCorner(const TBlobObject& object, TPatternCorner& corner) const {
  const int k = object.area;
  corner.coarseX = (object.sumX + k / 2) / k;
  corner.coarseY = (object.sumY + k / 2) / k;
  const int width = response_.Width();
  int64_t weight = 0, sumX = 0, sumY = 0;
  // The bottom and right bounds are exclusive.
  for (int y = object.top; y < object.bottom; ++y) {
    const unsigned char* row = response_.Data() + static_cast<size_t>(y) * width;
    for (int x = object.left; x < object.right; ++x) {
      weight += row[x];
      sumX += static_cast<int64_t>(x) * row[x];
      sumY += static_cast<int64_t>(y) * row[x];
    }
  }
  if (weight == 0) return false;
  // Multiplying by 16 before the division keeps the fraction, and half the weight rounds it.
  // Responses of 10 at x = 100 and 30 at x = 101 give (64480 + 20) / 40 = 1612, which is 100.75
  // pixels.
  corner.fineX = static_cast<int32_t>((16 * sumX + weight / 2) / weight);
  corner.fineY = static_cast<int32_t>((16 * sumY + weight / 2) / weight);
  return true;
}

void CPatternCornerDetector::SaveDetectionResult(const TPatternCorner* found, int expected,
                                                 int kept) {
  CDib dib;
  if (!GreyToDib(debugImage_, dib)) return;
  for (int i = 0; i < expected; ++i) {
    MarkPoint(dib, found[i].coarseX, found[i].coarseY, kRed);
    // Dividing by 16 brings the fine position back to whole pixels, so 1612 is drawn at 100.
    MarkPoint(dib, found[i].fineX / 16, found[i].fineY / 16, kGreen);
  }
  // Blobs past the expected number were found but not used as corners. Their indices refer to the
  // sorted list, so this must run after SortByArea.
  for (int i = expected; i < kept; ++i)
    MarkPoint(dib, labeller_.objects[i].centerX, labeller_.objects[i].centerY, kMagenta);
  SaveDebugDib(dib, L"FastDetectCross_Result.bmp");
}

void CPatternCornerDetector::SaveRotatedPositions(const TPatternCorner* found, int expected,
                                                  const ScreenRotation& rotation) {
  CDib dib;
  if (!dib.Create(response_.Width(), response_.Height())) return;
  for (int i = 0; i < expected; ++i)
    dib.SetPixel(found[i].rotatedX, found[i].rotatedY, RGB(255, 255, 255));
  MarkPoint(dib, rotation.cx, rotation.cy, kRed);
  char name[64];
  std::snprintf(name, sizeof name, "corner_point_rotate_adjust_%d.bmp", 0);
  // Widening char by char works because the name is plain ASCII.
  std::wstring wide(name, name + std::strlen(name));
  SaveDebugDib(dib, wide.c_str());
}

bool CPatternCornerDetector::DetectPatternCorners(int expected,
                                                  const CImageFrameT<unsigned char>* screenMask,
                                                  const CImageFrameT<unsigned char>& prepared,
                                                  const ScreenRotation& rotation, int spacing,
                                                  std::vector<TPatternCorner>& corners,
                                                  int& fillCount) {
  // The sign tests come first, because a negative int would turn into a huge size_t in the sum.
  if (expected < 0 || fillCount < 0 ||
      static_cast<size_t>(fillCount) + static_cast<size_t>(expected) > corners.size())
    return false;
  if (!SizesAccepted(screenMask, prepared)) return false;
  const int width = prepared.Width(), height = prepared.Height();

  ComputeMaskedResponse(screenMask, prepared, spacing);
  bits_.EnsureSize(width, height);
  ThresholdBytesToBits(response_.Data(), bits_.Words(), kResponseThreshold, width * height);
  if (debug_.Level1()) BuildDebugImage(prepared);

  labeller_.Detect(bits_.Words(), width, height);
  // Counted after suppression, so that split blobs of one corner cannot make up for a missing one.
  const int kept = SuppressNeighbours(spacing);
  if (kept < expected) {
    // At level 1 the picture was already built above; otherwise it is built only now that the
    // failure needs it.
    if (!debug_.Level1()) BuildDebugImage(prepared);
    SaveDebugFrame(debugImage_, L"Missing_Corner.bmp");
    return false;
  }
  labeller_.SortByArea(false);

  // Copied into the list only once every corner is refined, so a failure
  // leaves the list as it was.
  TPatternCorner* found = found_.data();
  // The first entries in the sorted order become the corners, and any surplus is left out.
  for (int i = 0; i < expected; ++i)
    if (!RefineCorner(labeller_.objects[i], found[i])) return false;
  for (int i = 0; i < expected; ++i) {
    // The rotation is applied to the whole-pixel position, not to the fine one.
    const POINT turned = rotation.Apply(POINT{found[i].coarseX, found[i].coarseY});
    found[i].rotatedX = turned.x;
    found[i].rotatedY = turned.y;
  }
  if (debug_.Level1()) {
    SaveDetectionResult(found, expected, kept);
    SaveRotatedPositions(found, expected, rotation);
  }
  // The size test at the top guarantees the room, so the list is never resized here.
  std::copy(found, found + expected, corners.begin() + fillCount);
  fillCount += expected;
  return true;
}

bool SaveCornerMatchResult(const CImageFrameT<unsigned char>& preparedUpper,
                           const CImageFrameT<unsigned char>& preparedLower,
                           const CImageFrameT<unsigned char>& borderMatch, POINT upperCentre,
                           POINT lowerCentre, const std::vector<TPatternCorner>& corners, int count,
                           const std::vector<POINT>& squareCentres) {
  if (!HoldsPixels(preparedUpper) || !HoldsPixels(preparedLower) || !HoldsPixels(borderMatch) ||
      !SameSize(preparedUpper, preparedLower) || !SameSize(preparedUpper, borderMatch))
    return false;
  if (count < 0 || static_cast<size_t>(count) > corners.size()) return false;
  CImageFrameT<unsigned char> image;
  if (!image.Create(preparedUpper.Width(), preparedUpper.Height(), 1)) return false;
  const int pixels = PixelCount(image);
  for (int i = 0; i < pixels; ++i) {
    const int brighter = std::max(preparedUpper.Data()[i], preparedLower.Data()[i]);
    // A rounded-up average: a border value of 255 with halves of 100 and 40 gives (255 + 100 + 1)
    // / 2 = 178.
    image.Data()[i] = static_cast<unsigned char>((borderMatch.Data()[i] + brighter + 1) / 2);
  }
  DrawLine(image, upperCentre, lowerCentre, 255);
  DrawArrowHead(image, upperCentre, lowerCentre);
  CDib dib;
  if (!StretchToDib(image, dib)) return false;
  // The marks need colour, so they go into the 24-bit copy after the grey image with its arrow has
  // been converted.
  for (int i = 0; i < count; ++i) MarkPoint(dib, corners[i].coarseX, corners[i].coarseY, kRed);
  for (const POINT& centre : squareCentres) MarkPoint(dib, centre.x, centre.y, kCyan);
  return SaveDebugDib(dib, L"corner_match_result.bmp") == 1;
}
