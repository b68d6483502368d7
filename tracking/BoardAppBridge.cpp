/*
 * Turns frames of touch spots into pen and eraser slot input, or into messages that switch tools
 * and modes in another application's window. One entry point refreshes the current tool name and,
 * in multi-pen mode, consumes the frame itself; the other runs a gesture state machine whose flags
 * last from frame to frame until a frame without spots resets them. Both sides share the tool
 * names: the gesture side consults them when a single spot starts writing, and clears the current
 * one after handing back from the eraser.
 */
#include "BoardAppBridge.h"

#include <climits>
#include <cstdlib>
#include <string_view>

#include "AppSettings.h"
#include "platform/system.h"

namespace lumeno::tracking {
namespace {

constexpr std::string_view kToolMultiPen = "multipen";
constexpr std::string_view kToolEraseStroke = "EraseStroke";

// Room for any tool name the application uses, so that taking one never
// allocates.
constexpr size_t kToolCapacity = 64;

constexpr int64_t kFarApartPx = 150;        // two spots, exclusive
constexpr int64_t kLargeSpotJumpPx = 100;   // inclusive: a new touch, not the same spot
constexpr int64_t kRestRadiusPx = 15;       // inclusive
constexpr uint32_t kRestMs = 1500;          // exclusive
constexpr int64_t kDoubleTapRadiusPx = 30;  // exclusive
constexpr uint32_t kDoubleTapMs = 1200;     // exclusive
constexpr int64_t kEraserFramePx = 400;     // pens this far from a large spot
constexpr int64_t kNoEraserFramePx = 200;   // pens this far from the last eraser

// Stands for "no position yet": no ordinary screen coordinate lies within a rest or tap radius of
// it, so the first comparison records a point instead of firing.
constexpr POINT kEmptyPoint{INT32_MIN, INT32_MIN};

POINT ScreenOf(const TSpotCandidate& c) { return POINT{c.screenX, c.screenY}; }

// In 64 bits: the empty record's coordinates are as far as int32 goes.
int64_t Gap(int32_t a, int32_t b) { return std::llabs(static_cast<int64_t>(a) - b); }

// One axis is enough: with limit 100, gaps of (100, 0) are apart and (99, 99) are not.
bool ApartBy(POINT a, POINT b, int64_t limit) {
  return Gap(a.x, b.x) >= limit || Gap(a.y, b.y) >= limit;
}

bool Within(POINT a, POINT b, int64_t limitExclusive) {
  return Gap(a.x, b.x) < limitExclusive && Gap(a.y, b.y) < limitExclusive;
}

bool SamePoint(POINT a, POINT b) { return a.x == b.x && a.y == b.y; }

// Reads the first two candidates, so callers must have checked for a count of at least 2.
bool FarApart(const TSpotCandidate* candidates) {
  return Gap(candidates[0].screenX, candidates[1].screenX) > kFarApartPx ||
         Gap(candidates[0].screenY, candidates[1].screenY) > kFarApartPx;
}

// Smallest screen x; on equal x the later candidate.
POINT Leftmost(const TSpotCandidate* candidates, int32_t count) {
  int32_t best = 0;
  for (int32_t i = 1; i < count; ++i) {
    if (candidates[i].screenX <= candidates[best].screenX) best = i;
  }
  return ScreenOf(candidates[best]);
}

WPARAM WParamOf(int32_t value) { return static_cast<WPARAM>(static_cast<intptr_t>(value)); }

}  // namespace

CBoardAppBridge::CBoardAppBridge(IBoardAppWindow& window, IToolChannel& channel, CPenInput& pen)
    : window_(window),
      channel_(channel),
      pen_(pen),
      tap_{kEmptyPoint, 0},
      rest_{kEmptyPoint, lumeno::platform::GetTickCount()},
      penSlots_(window, pen),
      eraserSlot_(window) {
  // All three need the reserve, because ReadTool swaps the buffers between the three roles.
  tool_.reserve(kToolCapacity);
  previousTool_.reserve(kToolCapacity);
  incoming_.reserve(kToolCapacity);
}

bool CBoardAppBridge::LocateVisibleApp() { return window_.LocateVisible(); }

void CBoardAppBridge::SetEraserMultiple(int32_t multiple) { eraserMultiple_ = multiple; }

// Strictly greater: with multiple 3 and normalised size 40, area 120 is normal and 121 is large.
bool CBoardAppBridge::IsLarge(const TSpotCandidate& candidate) const {
  // 64-bit product: a large multiple must not wrap into "every spot is large".
  return candidate.area > static_cast<int64_t>(eraserMultiple_) * candidate.normalisedSize;
}

void CBoardAppBridge::Post(UINT message, WPARAM wParam, LPARAM lParam) {
  window_.Post(message, wParam, lParam);
}

// ---------------------------------------------------------------------------
// Tool update and multi-pen mode

int32_t CBoardAppBridge::ToolHandler(const TSpotCandidate* candidates, int32_t count,
                                     int32_t touchType) {
  // Read first, so a change of tool already decides who handles this frame. 0 means it was
  // consumed here, 1 that it was not.
  ReadTool(touchType);
  if (tool_ != kToolMultiPen) return 1;
  RunMultiPen(candidates, count < 0 ? 0 : count, touchType);
  return 0;
}

// A failed or empty read leaves both names as they were. Otherwise they shift: with "Pencil"
// previous and "Pen" current, reading "EraseStroke" makes "Pen" previous.
void CBoardAppBridge::ReadTool(int32_t touchType) {
  incoming_.clear();
  if (!channel_.ReadToolText(incoming_) || incoming_.empty()) return;
  // Fingers erase strokes with their own eraser spot and stay in multi-pen mode.
  if (tool_ == kToolMultiPen && incoming_ == kToolEraseStroke && touchType == kTouchTypeFinger)
    return;
  // Rotating the buffers keeps every capacity reserved.
  previousTool_.swap(tool_);
  tool_.swap(incoming_);
}

void CBoardAppBridge::RunMultiPen(const TSpotCandidate* candidates, int32_t count,
                                  int32_t touchType) {
  penSlots_.BeginFrame();
  if (touchType != kTouchTypeFinger) {
    for (int32_t i = 0; i < count; ++i) penSlots_.Give(ScreenOf(candidates[i]));
    penSlots_.EndFrame();
    return;
  }
  eraserSlot_.BeginFrame();
  RouteFingerSpots(candidates, count);
  penSlots_.EndFrame();
  eraserSlot_.EndFrame();
}

// A large spot is the eraser and pens keep well away from it; without one,
// a spot near the last eraser position carries the eraser on.
void CBoardAppBridge::RouteFingerSpots(const TSpotCandidate* candidates, int32_t count) {
  // The large spot may come after pens in the array, so it must be found before any spot is
  // routed. With several, the last one sets the position.
  bool frameHasEraser = false;
  for (int32_t i = 0; i < count; ++i) {
    if (IsLarge(candidates[i])) {
      eraserPosition_ = ScreenOf(candidates[i]);
      frameHasEraser = true;
    }
  }
  bool eraserGiven = false;
  for (int32_t i = 0; i < count; ++i) {
    const POINT q = ScreenOf(candidates[i]);
    if (frameHasEraser) {
      if (SamePoint(q, *eraserPosition_)) {
        // With the eraser at (1000, 500), a spot at (1400, 500) becomes a pen, while one at (1300,
        // 600) goes to neither slot.
        eraserSlot_.Give(q);
      } else if (ApartBy(q, *eraserPosition_, kEraserFramePx)) {
        penSlots_.Give(q);
      }
    } else if (!eraserPosition_ || ApartBy(q, *eraserPosition_, kNoEraserFramePx)) {
      penSlots_.Give(q);
    } else {
      eraserSlot_.Give(q);
      // The position moves within the loop, so later spots of this frame are measured from here.
      eraserPosition_ = q;
      eraserGiven = true;
    }
  }
  if (!frameHasEraser && !eraserGiven) eraserPosition_.reset();
}

// ---------------------------------------------------------------------------
// Gestures

int32_t CBoardAppBridge::GestureHandler(const TSpotCandidate* candidates, int32_t count,
                                        POINT* penPoint) {
  if (count <= 0) return EndGestures();
  return FollowSpots(candidates, count, penPoint);
}

// The last tap and last erase position are kept on purpose: a double tap is recognised across the
// lift between two touches.
int32_t CBoardAppBridge::EndGestures() {
  if (twoSpot_) Post(kMsgTwoSpotMode, kTwoSpotEnds, 0);
  erasing_ = writing_ = twoSpot_ = holdDone_ = doubleTapDone_ = false;
  tracking_ = false;
  largeSpotCount_ = 0;
  storedResult_ = 1;
  return 1;
}

int32_t CBoardAppBridge::FollowSpots(const TSpotCandidate* candidates, int32_t count,
                                     POINT* penPoint) {
  const POINT c0 = ScreenOf(candidates[0]);
  // The order of these tests is the priority of the states. A finished hold or double tap fixes
  // the answer until the spots lift, so neither can fire twice in one touch.
  if (holdDone_) return 1;
  if (doubleTapDone_) return 0;
  if (erasing_) return FollowEraser(c0);
  if (writing_) {
    if (!IsLarge(candidates[0])) {
      // Writing goes on; a second spot far away only ends it.
      if (count >= 2 && FarApart(candidates)) writing_ = false;
      storedResult_ = 1;
      return 1;
    }
    writing_ = false;
  }
  if (twoSpot_) return FollowTwoSpots(candidates, count, penPoint);
  if (IsLarge(candidates[0])) return FollowLargeSpot(c0);
  return FollowNormalSpots(candidates, count, penPoint);
}

// Size is not tested again, so erasing continues when the spot shrinks.
int32_t CBoardAppBridge::FollowEraser(POINT c0) {
  lastErase_ = c0;
  if (RestFires(c0)) {
    Post(kMsgEraserRested, WParamOf(c0.x), c0.y);
    erasing_ = false;
    holdDone_ = true;
  }
  return 1;
}

int32_t CBoardAppBridge::FollowTwoSpots(const TSpotCandidate* candidates, int32_t count,
                                        POINT* penPoint) {
  if (count == 1) {
    Post(kMsgTwoSpotMode, kTwoSpotEnds, 0);
    erasing_ = writing_ = twoSpot_ = tracking_ = false;
    largeSpotCount_ = 0;
    storedResult_ = 1;
    return 1;
  }
  *penPoint = Leftmost(candidates, count);
  storedResult_ = 1;
  return 1;
}

// The first large frame returns 0; a second one less than 100 px away brings the count to 2 and
// switches to the eraser. A jump drops the attempt, and the next large frame starts anew.
int32_t CBoardAppBridge::FollowLargeSpot(POINT c0) {
  if (!tracking_) {
    StartLargeSpot(c0);
  } else {
    const bool jumped = ApartBy(c0, lastTouch_, kLargeSpotJumpPx);
    lastTouch_ = c0;
    if (jumped) {
      tracking_ = false;
      largeSpotCount_ = 0;
      storedResult_ = 1;
      return 1;
    }
    ++largeSpotCount_;
    lastErase_ = c0;
  }
  if (largeSpotCount_ == 2) SwitchToEraser(c0);
  return storedResult_;
}

// Pen input waits for a second frame: only a spot that stays large erases.
void CBoardAppBridge::StartLargeSpot(POINT c0) {
  tracking_ = true;
  lastTouch_ = c0;
  largeSpotCount_ = 1;
  storedResult_ = 0;
  rest_ = TStampedPoint{kEmptyPoint, lumeno::platform::GetTickCount()};
  if (DoubleTapFires(c0)) {
    Post(kMsgToolSwitch, kToolCodeDoubleTap, kToolCodeDoubleTap);
    doubleTapDone_ = true;
    // tap_ still holds the first tap, so without this a quick third touch at the same place could
    // fire again.
    lastErase_ = POINT{0, 0};
  }
}

void CBoardAppBridge::SwitchToEraser(POINT c0) {
  // The pen is raised before the tool changes.
  pen_.SetButtonStateUp();
  lastErase_ = c0;
  Post(kMsgToolSwitch, kToolCodeEraser, kToolCodeEraser);
  erasing_ = true;
  writing_ = twoSpot_ = tracking_ = false;
  largeSpotCount_ = 0;
  storedResult_ = 1;
}

int32_t CBoardAppBridge::FollowNormalSpots(const TSpotCandidate* candidates, int32_t count,
                                           POINT* penPoint) {
  if (count >= 2) {
    // Two close spots change no state and repeat the last answer, which is 0 while a large spot is
    // awaiting its second frame.
    if (!FarApart(candidates)) return storedResult_;
    pen_.SetButtonStateUp();
    *penPoint = Leftmost(candidates, count);
    Post(kMsgTwoSpotMode, kTwoSpotBegins, 0);
    twoSpot_ = true;
    writing_ = erasing_ = tracking_ = false;
    storedResult_ = 1;
    return 1;
  }
  return FollowSingleSpot(ScreenOf(candidates[0]));
}

int32_t CBoardAppBridge::FollowSingleSpot(POINT c0) {
  const bool jumped = ApartBy(c0, lastTouch_, kLargeSpotJumpPx);
  lastTouch_ = c0;
  // When a pending large spot is replaced by a distant normal one, this frame just drops it;
  // writing can start on the next.
  if (tracking_ && jumped) {
    tracking_ = false;
    storedResult_ = 1;
    return 1;
  }
  if (tool_ == kToolEraseStroke) HandBackFromEraser();
  writing_ = true;
  erasing_ = twoSpot_ = tracking_ = false;
  largeSpotCount_ = 0;
  storedResult_ = 1;
  return 1;
}

void CBoardAppBridge::HandBackFromEraser() {
  const WPARAM code = PreviousToolCode();
  Post(kMsgToolSwitch, code, static_cast<LPARAM>(code));
  // Clearing the name keeps the switch from being posted again for the next stroke, until the
  // channel supplies the eraser name anew.
  tool_.clear();
}

WPARAM CBoardAppBridge::PreviousToolCode() const {
  if (previousTool_ == "Pencil") return kToolCodePencil;
  if (previousTool_ == "zineng") return kToolCodeZineng;
  return kToolCodePen;  // "Pen" and every tool without a code of its own
}

// Distance is taken from the stored anchor, not the previous frame, so slow drift beyond 15 px
// restarts the clock. Unsigned subtraction survives tick wraparound: from 0xFFFFFF00 to 0x100 is
// 512 ms.
bool CBoardAppBridge::RestFires(POINT point) {
  const uint32_t now = lumeno::platform::GetTickCount();
  if (Gap(point.x, rest_.point.x) <= kRestRadiusPx && Gap(point.y, rest_.point.y) <= kRestRadiusPx)
    return now - rest_.tick > kRestMs;
  rest_ = TStampedPoint{point, now};
  return false;
}

// Time runs from the start of one large touch to the start of the next. The new touch must also be
// near the last erase position, so an eraser that wandered off does not count. A miss becomes the
// first tap of a new pair.
bool CBoardAppBridge::DoubleTapFires(POINT point) {
  const uint32_t now = lumeno::platform::GetTickCount();
  if (now - tap_.tick < kDoubleTapMs && Within(point, tap_.point, kDoubleTapRadiusPx) &&
      Within(point, lastErase_, kDoubleTapRadiusPx))
    return true;
  tap_ = TStampedPoint{point, now};
  return false;
}

}  // namespace lumeno::tracking
