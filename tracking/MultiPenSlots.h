// The companion application's multi-pen mode: every spot is a pen of its
// own, told to the application with its own messages, except the first one,
// which drives the desktop mouse; in finger mode one spot may be an eraser.
// Tracker thread only.
#pragma once

#include <array>
#include <cstdint>

#include "BoardAppPorts.h"
#include "PenInput.h"
#include "ProgramMessages.h"
#include "platform/messages.h"
#include "platform/types.h"

namespace lumeno::tracking {

inline constexpr int kPenSlotCount = 10;
// A spot belongs to a slot it lies closer to than this (squared screen pixels).
inline constexpr int64_t kSlotRadiusSq = 3000;

// Two first-order filters in cascade with the pen-input weights, fixed point
// with 8 fractional bits.
class CTwoStageSmoother {
 public:
  // Feeds a point (screen pixels) and returns the smoothed output.
  POINT Add(POINT point);
  bool HasSamples() const { return count_ != 0; }
  // The last point fed (zero before any); leaves the smoother empty.
  POINT TakeLastPoint();

 private:
  int32_t count_ = 0;
  POINT raw_{};  // x 256, as are the stages
  POINT stage1_{};
  POINT stage2_{};
};

// Where a slot is in its touch, move, lift sequence.
enum class EPostState : int32_t { kIdle = 0, kTouched = 1, kMoving = 2 };

// The ten pen slots. The window and the pen are borrowed for the slots' life.
class CPenSlots {
 public:
  CPenSlots(IBoardAppWindow& window, CPenInput& pen);

  // Forgets which slots were updated.
  void BeginFrame();
  // Gives a spot to the nearest active slot (lower index on a tie), or, when
  // none is near, to a newly activated one; the mouse owner reports it to pen
  // input, the others post it. Ignored when its slot already has a spot this
  // frame, or when all slots are busy.
  void Give(POINT point);
  // Counts a missed frame for every active slot without a spot; the third in
  // a row frees the slot (lifting it, or lifting the mouse).
  void EndFrame();

 private:
  struct TSlot {
    POINT position{};  // last raw screen position
    bool active = false;
    bool updated = false;
    bool ownsMouse = false;
    int32_t missCount = 0;
    UINT base = 0;
    CTwoStageSmoother smoother;
    EPostState postState = EPostState::kIdle;
  };

  int NearestActive(POINT point) const;
  int FirstInactive() const;
  bool AnyOwnsMouse() const;
  void Track(TSlot& slot, POINT point);
  void Activate(TSlot& slot, POINT point);
  void Report(TSlot& slot, POINT point);
  void Post(TSlot& slot, POINT point);
  void Lift(TSlot& slot);
  void Free(TSlot& slot);

  IBoardAppWindow& window_;
  CPenInput& pen_;
  std::array<TSlot, kPenSlotCount> slots_{};
};

// The finger type's one eraser. It has no smoother, and its miss count
// restarts only when it is activated, not at each update.
class CEraserSlot {
 public:
  explicit CEraserSlot(IBoardAppWindow& window);

  // Forgets whether the eraser was updated.
  void BeginFrame();
  // Activates the eraser at point, or moves it when point is near it and it
  // has no point yet this frame; a far point is ignored.
  void Give(POINT point);
  // Counts a frame without an update; the fourth since activation lifts it.
  void EndFrame();

 private:
  void Update(POINT point);
  void Lift(POINT point);

  IBoardAppWindow& window_;
  bool active_ = false;
  bool updated_ = false;
  POINT position_{};
  int32_t missCount_ = 0;
  EPostState postState_ = EPostState::kIdle;
};

}  // namespace lumeno::tracking
