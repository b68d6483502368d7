/*
 * Turns the spots of each frame into touch, move and lift messages for separate pens and one
 * eraser. A frame runs as BeginFrame, then Give for each spot, then EndFrame; without BeginFrame a
 * slot would still look updated, refuse its next spot and never count a miss. Spots are matched to
 * slots by distance from the slot's last raw position. A slot that owns the mouse reports raw
 * points to pen input, and the other pen slots post smoothed points to the window. Misses are
 * tolerated for a few frames before a slot ends.
 */
#include "MultiPenSlots.h"

#include <climits>
#include <cstdlib>

namespace lumeno::tracking {
namespace {

// The last weight index used; entry 49 only anchors the curve.
constexpr int64_t kLastWeight = 48;

// A slot's move and lift messages follow its touch message.
constexpr UINT kMoveOffset = 1;
// Each pen slot therefore needs three consecutive message numbers, which is why the slot bases lie
// 3 apart.
constexpr UINT kLiftOffset = 2;

// Squared distance in 64 bits. Each difference is capped far beyond any
// radius compared against, so that no pair of int32 points overflows it.
int64_t DistanceSq(POINT a, POINT b) {
  // With both differences at the cap the sum is 2^61, which fits in 64 bits. The cap cannot change
  // a comparison with the slot radius or the last weight index.
  constexpr int64_t kCap = int64_t{1} << 30;
  int64_t dx = std::llabs(static_cast<int64_t>(a.x) - b.x);
  int64_t dy = std::llabs(static_cast<int64_t>(a.y) - b.y);
  if (dx > kCap) dx = kCap;
  if (dy > kCap) dy = kCap;
  return dx * dx + dy * dy;
}

// The product is formed in 64 bits to avoid signed overflow, then cut to 32. Coordinates from
// -8388608 to 8388607 survive the trip through Unscaled256 unchanged.
POINT Scaled256(POINT p) {
  return POINT{static_cast<int32_t>(static_cast<int64_t>(p.x) * 256),
               static_cast<int32_t>(static_cast<int64_t>(p.y) * 256)};
}

// The shift rounds down, also below zero: -384, which is -1.5 pixels, becomes -2.
POINT Unscaled256(POINT p) { return POINT{p.x >> 8, p.y >> 8}; }

// weight/256 of target, the rest of state, in 8-bit fixed point.
int32_t Blend(int64_t weight, int64_t target, int64_t state) {
  // Weight 256 gives the target and weight 0 keeps the state. With weight 64, target 2560 and
  // state 0 the result is 640, so a 10-pixel step moves the output by 2.5 pixels.
  return static_cast<int32_t>((weight * target + (256 - weight) * state) >> 8);
}

void PostPoint(IBoardAppWindow& window, UINT message, POINT p) {
  window.Post(message, static_cast<WPARAM>(static_cast<intptr_t>(p.x)), static_cast<LPARAM>(p.y));
}

// Touch first, then move for as long as the touch lasts.
UINT NextMessage(UINT base, EPostState& state) {
  if (state == EPostState::kIdle) {
    state = EPostState::kTouched;
    return base;
  }
  state = EPostState::kMoving;
  return base + kMoveOffset;
}

}  // namespace

// ---------------------------------------------------------------------------
// CTwoStageSmoother

POINT CTwoStageSmoother::Add(POINT point) {
  const POINT scaled = Scaled256(point);
  if (count_ == 0) {
    // The first point fills both stages, so the output starts at the pen instead of gliding in
    // from old values.
    raw_ = stage1_ = stage2_ = scaled;
  } else {
    // The weight depends on how far the new point lies from the previous output, in whole pixels.
    // An offset of (5, 4) gives index 41; (7, 0) gives 49, which is cut to 48, so every larger
    // jump shares the last weight.
    int64_t distanceSq = DistanceSq(point, Unscaled256(stage2_));
    if (distanceSq > kLastWeight) distanceSq = kLastWeight;
    const int64_t weight = CPositionSmoother::Weights()[distanceSq];
    raw_ = scaled;
    stage1_.x = Blend(weight, scaled.x, stage1_.x);
    stage1_.y = Blend(weight, scaled.y, stage1_.y);
    // The second stage follows the first stage's new value, so stage1_ must be updated before it.
    stage2_.x = Blend(weight, stage1_.x, stage2_.x);
    stage2_.y = Blend(weight, stage1_.y, stage2_.y);
  }
  // Only zero and non-zero matter; a pen held for years must not wrap it.
  if (count_ < INT32_MAX) ++count_;
  return Unscaled256(stage2_);
}

// Returns the raw point, not the smoothed one, so a lift lands where the pen was last seen.
// Clearing the count is enough to empty the smoother, because the next Add overwrites all three
// points.
POINT CTwoStageSmoother::TakeLastPoint() {
  const POINT last = Unscaled256(raw_);
  count_ = 0;
  return last;
}

// ---------------------------------------------------------------------------
// CPenSlots

CPenSlots::CPenSlots(IBoardAppWindow& window, CPenInput& pen) : window_(window), pen_(pen) {
  for (int i = 0; i < kPenSlotCount; ++i) slots_[i].base = kMsgPenSlotBase + 3 * i;
  CPositionSmoother::Weights();  // computed now rather than on the first spot
}

void CPenSlots::BeginFrame() {
  for (TSlot& slot : slots_) {
    if (slot.active) slot.updated = false;
  }
}

void CPenSlots::Give(POINT point) {
  const int nearest = NearestActive(point);
  if (nearest >= 0) {
    // A spot near an active slot never opens another one, even when that slot already has its
    // spot. The first spot given in a frame wins.
    if (!slots_[nearest].updated) Track(slots_[nearest], point);
    return;
  }
  const int free = FirstInactive();
  if (free >= 0) Activate(slots_[free], point);
}

void CPenSlots::EndFrame() {
  for (TSlot& slot : slots_) {
    if (!slot.active || slot.updated) continue;
    if (++slot.missCount >= 3) Free(slot);
  }
}

int CPenSlots::NearestActive(POINT point) const {
  int nearest = -1;
  // Starting at the radius makes the search reject anything not strictly inside it: an offset of
  // (54, 9) gives 2997 and matches, (54, 10) gives 3016 and does not.
  int64_t nearestSq = kSlotRadiusSq;
  for (int i = 0; i < kPenSlotCount; ++i) {
    if (!slots_[i].active) continue;
    const int64_t distanceSq = DistanceSq(slots_[i].position, point);
    // Strictly smaller: on a tie the lower index stays.
    if (distanceSq < nearestSq) {
      nearest = i;
      nearestSq = distanceSq;
    }
  }
  return nearest;
}

int CPenSlots::FirstInactive() const {
  for (int i = 0; i < kPenSlotCount; ++i) {
    if (!slots_[i].active) return i;
  }
  return -1;
}

bool CPenSlots::AnyOwnsMouse() const {
  for (const TSlot& slot : slots_) {
    if (slot.ownsMouse) return true;
  }
  return false;
}

void CPenSlots::Track(TSlot& slot, POINT point) {
  slot.position = point;
  slot.updated = true;
  slot.missCount = 0;
  Report(slot, point);
}

void CPenSlots::Activate(TSlot& slot, POINT point) {
  slot.active = true;
  slot.updated = true;
  slot.missCount = 0;
  slot.position = point;
  // Ownership is decided only here and lasts until Free. When the owner goes, slots already active
  // keep posting, and the next slot activated takes the mouse.
  if (!AnyOwnsMouse()) slot.ownsMouse = true;
  Report(slot, point);
}

void CPenSlots::Report(TSlot& slot, POINT point) {
  if (slot.ownsMouse) {
    pen_.ReportPenPosition(&point);
  } else {
    Post(slot, point);
  }
}

void CPenSlots::Post(TSlot& slot, POINT point) {
  const POINT smoothed = slot.smoother.Add(point);
  PostPoint(window_, NextMessage(slot.base, slot.postState), smoothed);
}

void CPenSlots::Lift(TSlot& slot) {
  const POINT at = slot.smoother.HasSamples() ? slot.smoother.TakeLastPoint() : POINT{0, 0};
  // A lift is posted only after a touch, so the application never receives one without its start.
  // Returning to idle makes the next post a touch again.
  if (slot.postState != EPostState::kIdle) PostPoint(window_, slot.base + kLiftOffset, at);
  slot.postState = EPostState::kIdle;
}

void CPenSlots::Free(TSlot& slot) {
  slot.active = false;
  slot.position = POINT{0, 0};
  slot.missCount = 0;
  // A slot ends the way it reported: the owner lifts the mouse with a null position, and any other
  // slot posts its lift and empties its smoother for the next pen.
  if (slot.ownsMouse) {
    slot.ownsMouse = false;
    pen_.ReportPenPosition(nullptr);
  } else {
    Lift(slot);
  }
}

// ---------------------------------------------------------------------------
// CEraserSlot

CEraserSlot::CEraserSlot(IBoardAppWindow& window) : window_(window) {}

void CEraserSlot::BeginFrame() {
  if (active_) updated_ = false;
}

void CEraserSlot::Give(POINT point) {
  if (!active_) {
    active_ = true;
    missCount_ = 0;
    Update(point);
    return;
  }
  // The distance is taken from the last accepted point, so the eraser can travel far in steps that
  // each stay inside the radius.
  if (DistanceSq(position_, point) < kSlotRadiusSq && !updated_) Update(point);
}

void CEraserSlot::EndFrame() {
  if (!active_ || updated_) return;
  if (++missCount_ > 3) {
    active_ = false;
    // The lift carries (0, 0) instead of the eraser's last position.
    Lift(POINT{0, 0});
  }
}

void CEraserSlot::Update(POINT point) {
  position_ = point;
  updated_ = true;
  PostPoint(window_, NextMessage(kMsgEraserTouch, postState_), point);
}

void CEraserSlot::Lift(POINT point) {
  if (postState_ != EPostState::kIdle) PostPoint(window_, kMsgEraserTouch + kLiftOffset, point);
  postState_ = EPostState::kIdle;
}

}  // namespace lumeno::tracking
