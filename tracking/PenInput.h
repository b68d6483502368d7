// Pen input: turns the tracker's per-frame pen point into desktop mouse input
// (absolute moves, left press and release, a right click by resting, the
// double-click assist, a smoothing filter) and, for fingers, two-spot wheel
// gestures. One pen per process; everything runs on the tracker thread except
// SetClickMode (hot keys, user-interface thread).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "CalibrationSet.h"
#include "SpotCandidate.h"
#include "TwoSpotGesture.h"
#include "platform/types.h"

namespace lumeno::tracking {

enum class EPenButtonState : int32_t {
  kUp = 0,
  kLeftDown = 1,
  kRightClicked = 2,
  kGestureDone = 3
};

// Five first-order filters in cascade, fixed point with 8 fractional bits.
class CPositionSmoother {
 public:
  // The weight table a[0..49] (a[0] = 25, a[12] = 128, a[48] = 253).
  static const std::array<int32_t, 50>& Weights();
  // Feeds a point (screen pixels) and returns the smoothed output.
  POINT Add(POINT point);
  bool HasSamples() const { return count_ != 0; }
  POINT Output() const;
  void Reset() { count_ = 0; }

 private:
  int32_t count_ = 0;
  std::array<POINT, 5> stage_{};  // x 256
};

class CPenInput {
 public:
  // Positions are converted to absolute units over the calibration set's
  // screen size (the calibrated size, not the display's).
  explicit CPenInput(const CalibrationSet& calibration = CalibrationSet::Instance());

  // Once per frame: point, or nullptr for a frame without a pen. Acts only
  // while CalibrationRoute is active or PenControlEnabled is on, and only
  // with a calibrated screen size (width and height above 0).
  void ReportPenPosition(const POINT* point);
  // A recognised two-spot gesture at point; amount is the wheel amount
  // (0 sends no wheel record). A held left button is released below the
  // point; from then on pen frames press nothing until a frame without
  // spots. Acts under the same conditions as ReportPenPosition.
  void ReportWheelGesture(const POINT* point, int32_t amount);
  // Finger type, companion application not visible: count spots this frame,
  // of which the first two candidates' screen positions are used. Non-zero
  // while a gesture is in progress or complete.
  int32_t TrackTwoSpotGesture(int32_t count, const TSpotCandidate* candidates);
  // What the tracker passes to ReportWheelGesture after a non-zero
  // TrackTwoSpotGesture: 0 while the gesture is reporting, else l x 40.
  int32_t GestureWheelAmount() const;

  // Hot keys: release a held left button (LEFTUP), state Up, then click
  // mode on or off.
  void SetClickMode(bool on);
  // A held left button is let go (LEFTUP) and the state is Up; nothing else
  // is sent. For when the pen stops driving the desktop: its control turned
  // off, the capture stopped, the program ending.
  void ReleaseHeldButton();
  // The companion application's gesture handler: state Up, no button event.
  void SetButtonStateUp();
  EPenButtonState ButtonState() const;
  bool ClickMode() const;

 private:
  class CInputBatch;

  // A point in absolute units and the tick it was seen at.
  struct TStamp {
    POINT point{};
    uint32_t tick = 0;
  };

  bool Acting() const;
  POINT ToAbsolute(POINT screen) const;
  void SendDown(CInputBatch& batch, POINT screen);
  void SendUp(CInputBatch& batch);
  void Move(CInputBatch& batch, POINT absolute);
  void AssistDoubleClick(CInputBatch& batch, POINT absolute, uint32_t now);
  bool HoldFires(POINT absolute, uint32_t now);
  void SetButtonState(EPenButtonState state);

  const CalibrationSet& calibration_;
  std::atomic<int32_t> clickMode_{1};
  std::atomic<int32_t> buttonState_{0};
  CPositionSmoother smoother_;
  POINT lastSent_{};    // absolute units
  TStamp lastPress_{};  // the double-click assist's reference
  TStamp hold_{};       // where and since when the pen rests (right click)
  bool holdEmpty_ = true;
  CTwoSpotGesture gesture_;
};

// The process's one pen and the operations other parts call by name.
CPenInput& PenInput();
inline void ReportPenPosition(const POINT* point) { PenInput().ReportPenPosition(point); }
inline void ReportWheelGesture(const POINT* point, int32_t amount) {
  PenInput().ReportWheelGesture(point, amount);
}
inline int32_t TrackTwoSpotGesture(int32_t count, const TSpotCandidate* candidates) {
  return PenInput().TrackTwoSpotGesture(count, candidates);
}
inline void SetClickMode(bool on) { PenInput().SetClickMode(on); }

}  // namespace lumeno::tracking
