/*
 * Holds the point pairs and sizes of a calibration, fits the library's model to them and maps
 * camera points to the screen through it. The setters only store values; the model is fitted in
 * Fit alone, so pairs and sizes must be in place before that call, and later edits to the pairs
 * count only from the next fit. MapToScreen reads the image size, screen size and offsets
 * directly, so a change to those takes effect at once, even without a new fit.
 */
#include "CalibrationSet.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "platform/messages.h"
#include "platform/ui.h"

namespace {

// Image side in sixteenths, or -1 when that does not fit in 32 bits.
int64_t Sixteenths(int32_t side) {
  // Widened before multiplying, so the product cannot overflow: a side of 134217727 gives
  // 2147483632 and fits, 134217728 gives 2147483648 and becomes -1. A negative side stays
  // negative, so Fit refuses it as well.
  const int64_t s = static_cast<int64_t>(side) * 16;
  return (s > INT32_MAX || s < INT32_MIN) ? -1 : s;
}

// Clamps v to 0..limit; a negative limit (a hand-edited screen size) counts
// as 0.
int32_t ClampToScreen(int64_t v, int32_t limit, bool& changed) {
  // std::clamp requires the lower bound not to exceed the upper one, which the inner max ensures.
  const int64_t c = std::clamp<int64_t>(v, 0, std::max<int64_t>(limit, 0));
  // The flag is set here but never cleared, so the calls for x and y can share it.
  if (c != v) changed = true;
  return static_cast<int32_t>(c);
}

void AppendPoints(const std::vector<CalibPointPair>& pairs, std::vector<POINT>& screen,
                  std::vector<POINT>& camera) {
  for (const CalibPointPair& p : pairs) {
    screen.push_back({p.screenX, p.screenY});
    camera.push_back({p.cameraX16, p.cameraY16});
  }
}

}  // namespace

CalibrationSet& CalibrationSet::Instance() {
  static CalibrationSet set;
  return set;
}

CalibrationSet::CalibrationSet() { Reset(); }

void CalibrationSet::Reset() {
  imageSize_ = {0, 0};
  screenSize_ = {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  pairs_.assign(kInitialPairs, CalibPointPair{});
  correctionPairs_.clear();
  correctionValid_ = false;
  dx_ = 0;
  dy_ = 0;
}

void CalibrationSet::ResetPairs(size_t count) { pairs_.resize(count, CalibPointPair{}); }

bool CalibrationSet::SetPair(size_t index, POINT screenPoint, POINT cameraPoint16) {
  if (index >= pairs_.size()) return false;
  pairs_[index] = {screenPoint.x, screenPoint.y, cameraPoint16.x, cameraPoint16.y};
  return true;
}

void CalibrationSet::SetPairs(std::vector<CalibPointPair> pairs) { pairs_ = std::move(pairs); }

void CalibrationSet::SetCorrection(std::vector<CalibPointPair> pairs) {
  correctionPairs_ = std::move(pairs);
  correctionValid_ = true;
}

void CalibrationSet::ClearCorrection() {
  correctionPairs_.clear();
  correctionValid_ = false;
}

void CalibrationSet::SetScreenSize(int32_t width, int32_t height) { screenSize_ = {width, height}; }

void CalibrationSet::SetImageSize(int32_t width, int32_t height) { imageSize_ = {width, height}; }

bool CalibrationSet::Fit() {
  const int64_t width16 = Sixteenths(imageSize_.cx), height16 = Sixteenths(imageSize_.cy);
  if (width16 < 0 || height16 < 0) return false;
  std::vector<POINT> screen, camera;
  const size_t total = pairs_.size() + (correctionValid_ ? correctionPairs_.size() : 0);
  screen.reserve(total);
  camera.reserve(total);
  AppendPoints(pairs_, screen, camera);
  if (correctionValid_) AppendPoints(correctionPairs_, screen, camera);
  const SIZE image16{static_cast<int32_t>(width16), static_cast<int32_t>(height16)};
  return model_.CaclCalibrationParams(screen, camera, screenSize_, image16) != 0;
}

void CalibrationSet::SetDeviation(int32_t dx, int32_t dy) {
  dx_ = std::clamp(dx, -kMaxDeviation, kMaxDeviation);
  dy_ = std::clamp(dy, -kMaxDeviation, kMaxDeviation);
}

POINT CalibrationSet::MapToScreen(POINT cameraPoint16, bool* clamped) const {
  if (clamped != nullptr) *clamped = false;
  const int64_t width16 = static_cast<int64_t>(imageSize_.cx) * 16;
  const int64_t height16 = static_cast<int64_t>(imageSize_.cy) * 16;
  // Both sides are in sixteenths: an image 640 pixels wide accepts x from 0 to 10239. While the
  // image size is still 0 x 0, every point leaves here unmapped, with clamped false.
  if (cameraPoint16.x < 0 || cameraPoint16.x >= width16 || cameraPoint16.y < 0 ||
      cameraPoint16.y >= height16)
    return cameraPoint16;
  POINT camera = cameraPoint16;
  const POINT mapped = model_.GetScreenCoord(camera);
  bool changed = false;
  // The offset is added in 64 bits so that an extreme model result cannot overflow. On a screen
  // 1920 wide, a mapped x of 1910 with offset 20 gives 1930, which becomes 1920 and sets changed.
  const POINT result{ClampToScreen(static_cast<int64_t>(mapped.x) + dx_, screenSize_.cx, changed),
                     ClampToScreen(static_cast<int64_t>(mapped.y) + dy_, screenSize_.cy, changed)};
  if (clamped != nullptr) *clamped = changed;
  return result;
}
