#include "TwoSpotGesture.h"

#include <algorithm>
#include <cstdlib>

namespace lumeno::tracking {
namespace {

// Squared lengths in 64 bits, exact for any two screen positions.
int64_t DistanceSq(POINT a, POINT b) {
  const int64_t dx = static_cast<int64_t>(a.x) - b.x;
  const int64_t dy = static_cast<int64_t>(a.y) - b.y;
  return dx * dx + dy * dy;
}

int64_t LengthSq(POINT v) { return DistanceSq(v, POINT{0, 0}); }

POINT Minus(POINT a, POINT b) { return POINT{a.x - b.x, a.y - b.y}; }

int32_t SignOf(int32_t v) { return v >= 0 ? 1 : -1; }

// The larger component, signed; y on a tie.
int32_t DominantComponent(POINT v) { return std::abs(v.x) > std::abs(v.y) ? v.x : v.y; }

// How far a spot's motion points away from the start midpoint: negative when
// it moved outwards.
int32_t TowardsMid(POINT move, POINT start, POINT mid) {
  return move.x * SignOf(start.x - mid.x) + move.y * SignOf(start.y - mid.y);
}

}  // namespace

ETwoSpotStep CTwoSpotGesture::Track(int32_t count, const TSpotCandidate* candidates) {
  if (count == 0) return TrackNoSpots();
  if (count == 2) return TrackTwoSpots(candidates);
  return TrackOtherCount();
}

ETwoSpotStep CTwoSpotGesture::TrackNoSpots() {
  Restart();
  continuing_ = false;
  continuationFrames_ = 0;
  otherFrames_ = 0;
  return ETwoSpotStep::kIdle;
}

ETwoSpotStep CTwoSpotGesture::TrackOtherCount() {
  if (otherFrames_ > kMaxOtherFrames) return ETwoSpotStep::kIdle;
  if (continuing_) {
    // A scroll stays a gesture while the fingers leave one after the other.
    if (continuationFrames_ < kContinuationFrames) {
      ++continuationFrames_;
      reporting_ = true;
      return ETwoSpotStep::kInProgress;
    }
    EndContinuation();
    return ETwoSpotStep::kContinuationEnded;
  }
  ++otherFrames_;
  Restart();
  continuationFrames_ = 0;
  return ETwoSpotStep::kIdle;
}

ETwoSpotStep CTwoSpotGesture::TrackTwoSpots(const TSpotCandidate* candidates) {
  if (otherFrames_ > kMaxOtherFrames) return ETwoSpotStep::kIdle;
  ++frames_;
  continuationFrames_ = 0;
  otherFrames_ = 0;
  const POINT first{candidates[0].screenX, candidates[0].screenY};
  const POINT second{candidates[1].screenX, candidates[1].screenY};
  switch (phase_) {
    case 0:
      return Start(first, second);
    case 1:
      return Follow(first, second);
    default:
      return Decide();
  }
}

ETwoSpotStep CTwoSpotGesture::Start(POINT first, POINT second) {
  const bool firstIsLeft = first.x < second.x;
  start0_ = firstIsLeft ? first : second;
  start1_ = firstIsLeft ? second : first;
  accepted0_ = start0_;
  accepted1_ = start1_;
  move0_ = POINT{0, 0};
  move1_ = POINT{0, 0};
  mid_ = POINT{(start0_.x + start1_.x) >> 1, (start0_.y + start1_.y) >> 1};
  startDistanceSq_ = DistanceSq(start0_, start1_);
  reporting_ = true;
  phase_ = 1;
  return ETwoSpotStep::kInProgress;
}

ETwoSpotStep CTwoSpotGesture::Follow(POINT first, POINT second) {
  // The spots are told apart by x alone; on a tie the second candidate is
  // taken for the left spot, as at the start.
  const bool firstIsLeft = std::abs(first.x - start0_.x) < std::abs(first.x - start1_.x);
  const POINT current0 = firstIsLeft ? first : second;
  const POINT current1 = firstIsLeft ? second : first;
  if (IsJump(current0, current1)) {
    // Both spots far from where they were: a mismatch or a flicker, not
    // motion. Tolerated twice in a row.
    if (jumps_ == kMaxJumps) {
      jumps_ = 0;
      Restart();
      return ETwoSpotStep::kIdle;
    }
    ++jumps_;
    --frames_;
    return ETwoSpotStep::kInProgress;
  }
  accepted0_ = current0;
  accepted1_ = current1;
  reporting_ = true;
  jumps_ = 0;
  move0_ = Minus(start0_, current0);
  move1_ = Minus(start1_, current1);
  const int32_t largest =
      std::max({std::abs(move0_.x), std::abs(move1_.x), std::abs(move0_.y), std::abs(move1_.y)});
  if (frames_ >= kDecisionFrames || largest >= kDecisionMove) {
    frames_ = kDecisionFrames;
    phase_ = 2;
  }
  const int64_t distanceSq = DistanceSq(current0, current1);
  if (distanceSq > startDistanceSq_) ++growFrames_;
  if (distanceSq < startDistanceSq_) ++shrinkFrames_;
  return ETwoSpotStep::kInProgress;
}

bool CTwoSpotGesture::IsJump(POINT current0, POINT current1) const {
  const auto far = [](int32_t a, int32_t b) {
    return std::abs(static_cast<int64_t>(a) - b) >= kJumpDistance;
  };
  return far(current0.x, accepted0_.x) && far(current0.y, accepted0_.y) &&
         far(current1.x, accepted1_.x) && far(current1.y, accepted1_.y);
}

ETwoSpotStep CTwoSpotGesture::Decide() {
  int32_t wheel = 0;
  const bool decided = DecideWheel(&wheel);
  Restart();
  if (!decided) return ETwoSpotStep::kIdle;
  wheel_ = wheel;
  return ETwoSpotStep::kInProgress;
}

bool CTwoSpotGesture::DecideWheel(int32_t* wheel) {
  const int64_t sq0 = LengthSq(move0_);
  const int64_t sq1 = LengthSq(move1_);
  const int32_t largest =
      std::max({std::abs(move0_.x), std::abs(move1_.x), std::abs(move0_.y), std::abs(move1_.y)});
  if (sq0 == 0) {
    *wheel = DominantComponent(move1_);
    return true;
  }
  if (sq1 == 0) {
    *wheel = DominantComponent(move0_);
    return true;
  }
  const double dot =
      static_cast<double>(move0_.x) * move1_.x + static_cast<double>(move0_.y) * move1_.y;
  const double lengthsSq = static_cast<double>(sq0) * static_cast<double>(sq1);
  if (dot < 0 && dot * dot > 0.25 * lengthsSq) {
    // Opposite directions: a pinch when both moved away from the middle or
    // both towards it; a rotation otherwise.
    const int32_t h0 = TowardsMid(move0_, start0_, mid_);
    const int32_t h1 = TowardsMid(move1_, start1_, mid_);
    if (h0 < 0 && h1 < 0) {
      *wheel = largest;
      return true;
    }
    if (h0 > 0 && h1 > 0) {
      *wheel = -largest;
      return true;
    }
    return false;
  }
  if (dot > 0 && dot * dot > 0.5 * lengthsSq) {
    // Same direction: only a vertical stroke scrolls.
    if (move0_.y > 0 && move1_.y > 0) {
      continuing_ = true;
      *wheel = std::max(move0_.y, move1_.y);
      return true;
    }
    if (move0_.y < 0 && move1_.y < 0) {
      continuing_ = true;
      *wheel = std::min(move0_.y, move1_.y);
      return true;
    }
    return false;
  }
  const int32_t half = frames_ / 2;
  if (growFrames_ >= half) {
    *wheel = largest;
    return true;
  }
  if (shrinkFrames_ >= half) {
    *wheel = -largest;
    return true;
  }
  return false;
}

void CTwoSpotGesture::Restart() {
  phase_ = 0;
  frames_ = 0;
  reporting_ = false;
  growFrames_ = 0;
  shrinkFrames_ = 0;
}

void CTwoSpotGesture::EndContinuation() {
  reporting_ = false;
  continuing_ = false;
  continuationFrames_ = 0;
}

}  // namespace lumeno::tracking
