// Two fingers on the board turn the mouse wheel: moving apart or up turns it
// one way, together or down the other. The recogniser watches the first two
// spots of each frame for a short gesture, decides on one wheel amount, then
// starts over from the positions it has.
#pragma once

#include <cstdint>

#include "SpotCandidate.h"
#include "platform/types.h"

namespace lumeno::tracking {

enum class ETwoSpotStep : int32_t {
  kIdle,               // no gesture: pen input as usual
  kInProgress,         // a gesture is being followed or has just been decided
  kContinuationEnded,  // a vertical scroll's ten frames of continuation ran out with
                       // spots still down: no gesture
};

class CTwoSpotGesture {
 public:
  // One frame: count spots, of which the first two candidates' screen
  // positions are read (candidates must hold two records when count is 2).
  ETwoSpotStep Track(int32_t count, const TSpotCandidate* candidates);

  // The wheel amount for ReportWheelGesture after a kInProgress step: 0 while
  // the gesture is still being followed, else the decided amount x 40.
  int32_t WheelAmount() const { return reporting_ ? 0 : wheel_ * 40; }

  // For tests and diagnostics.
  int32_t Phase() const { return phase_; }
  int32_t Frames() const { return frames_; }
  bool Reporting() const { return reporting_; }
  bool Continuing() const { return continuing_; }
  int32_t Wheel() const { return wheel_; }

 private:
  static constexpr int32_t kMaxOtherFrames = 40;      // one or 3+ spots before gestures stop
  static constexpr int32_t kContinuationFrames = 10;  // one-finger frames after a scroll
  static constexpr int32_t kDecisionFrames = 30;
  static constexpr int32_t kDecisionMove = 3;  // pixels a spot moves before the decision
  static constexpr int32_t kJumpDistance = 100;
  static constexpr int32_t kMaxJumps = 2;

  ETwoSpotStep TrackNoSpots();
  ETwoSpotStep TrackOtherCount();
  ETwoSpotStep TrackTwoSpots(const TSpotCandidate* candidates);
  ETwoSpotStep Start(POINT first, POINT second);
  ETwoSpotStep Follow(POINT first, POINT second);
  ETwoSpotStep Decide();
  // The wheel amount the last accepted vectors stand for; false when they
  // show no gesture. May set the continuation flag.
  bool DecideWheel(int32_t* wheel);
  bool IsJump(POINT current0, POINT current1) const;
  // Back to phase 0 for a new gesture (continuation and jump counter kept).
  void Restart();
  void EndContinuation();

  int32_t phase_ = 0;
  int32_t frames_ = 0;
  bool reporting_ = false;
  bool continuing_ = false;
  int32_t continuationFrames_ = 0;
  int32_t otherFrames_ = 0;
  int32_t jumps_ = 0;
  POINT start0_{};  // P0, the left spot at the start
  POINT start1_{};
  POINT mid_{};
  POINT accepted0_{};
  POINT accepted1_{};
  POINT move0_{};  // start minus last accepted point
  POINT move1_{};
  int64_t startDistanceSq_ = 0;
  int32_t growFrames_ = 0;
  int32_t shrinkFrames_ = 0;
  int32_t wheel_ = 0;
};

}  // namespace lumeno::tracking
