#include "PenInput.h"

#include <climits>
#include <cmath>
#include <cstdlib>

#include "Switches.h"
#include "platform/input.h"
#include "platform/system.h"

namespace lumeno::tracking {
namespace {

constexpr int32_t kHoldRadius = 170;  // absolute units the resting pen may wander
constexpr uint32_t kHoldMs = 1500;
constexpr uint32_t kDoubleClickMs = 1000;
constexpr int32_t kDoubleClickRadius = 1706;    // absolute units, exclusive
constexpr int32_t kGestureReleaseDropY = 1000;  // absolute units below the gesture point
constexpr uint32_t kAbsoluteMove = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;

// The last weight index used; entry 49 only anchors the curve.
constexpr int32_t kLastWeight = 48;

// From 25 for a pen at rest to 256 at a 7-pixel step: the further the pen
// moves in a frame, the less it is smoothed.
std::array<int32_t, 50> ComputeWeights() {
  std::array<int32_t, 50> weights{};
  for (size_t i = 0; i < weights.size(); ++i) {
    weights[i] = static_cast<int32_t>(std::floor(
        std::sqrt((static_cast<double>(i) + 0.47179984902404837) / 0.0007548797584384774)));
  }
  return weights;
}

// One first-order step in 8-bit fixed point: weight/256 of target, the rest
// of state. 64-bit products, so that no position overflows them.
int32_t Blend(int32_t weight, int64_t target, int32_t state) {
  return static_cast<int32_t>((weight * target + static_cast<int64_t>(256 - weight) * state) >> 8);
}

INPUT MouseRecord(int32_t dx, int32_t dy, uint32_t mouseData, uint32_t flags) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dx = dx;
  input.mi.dy = dy;
  input.mi.mouseData = mouseData;
  input.mi.dwFlags = flags;
  return input;
}

bool SamePoint(POINT a, POINT b) { return a.x == b.x && a.y == b.y; }

}  // namespace

const std::array<int32_t, 50>& CPositionSmoother::Weights() {
  static const std::array<int32_t, 50> weights = ComputeWeights();
  return weights;
}

POINT CPositionSmoother::Add(POINT point) {
  if (count_ == 0) {
    stage_.fill(POINT{point.x * 256, point.y * 256});
  } else {
    const int64_t ex = static_cast<int64_t>(point.x) - (stage_[4].x >> 8);
    const int64_t ey = static_cast<int64_t>(point.y) - (stage_[4].y >> 8);
    const int64_t distanceSq = ex * ex + ey * ey;
    const int32_t weight = Weights()[distanceSq > kLastWeight ? kLastWeight : distanceSq];
    stage_[0].x = Blend(weight, static_cast<int64_t>(point.x) * 256, stage_[0].x);
    stage_[0].y = Blend(weight, static_cast<int64_t>(point.y) * 256, stage_[0].y);
    for (size_t k = 1; k < stage_.size(); ++k) {
      stage_[k].x = Blend(weight, stage_[k - 1].x, stage_[k].x);
      stage_[k].y = Blend(weight, stage_[k - 1].y, stage_[k].y);
    }
  }
  // Only zero and non-zero matter; a pen held for years must not wrap it.
  if (count_ < INT32_MAX) ++count_;
  return Output();
}

POINT CPositionSmoother::Output() const { return POINT{stage_[4].x >> 8, stage_[4].y >> 8}; }

// The records of one operation, sent together in one call. Four cover every
// frame but a lift after a hot key released a resting pen (press, assist and
// release): its fifth record goes in a second call.
class CPenInput::CInputBatch {
 public:
  CInputBatch() = default;
  CInputBatch(const CInputBatch&) = delete;
  CInputBatch& operator=(const CInputBatch&) = delete;
  ~CInputBatch() { Flush(); }

  void Add(const INPUT& input) {
    if (count_ == records_.size()) Flush();
    records_[count_++] = input;
  }
  void Buttons(uint32_t flags) { Add(MouseRecord(0, 0, 0, flags)); }

 private:
  void Flush() {
    // Delivery failures are not ours to handle: the pen keeps going.
    if (count_ != 0) SendInput(static_cast<UINT>(count_), records_.data(), sizeof(INPUT));
    count_ = 0;
  }

  std::array<INPUT, 4> records_{};
  size_t count_ = 0;
};

CPenInput::CPenInput(const CalibrationSet& calibration) : calibration_(calibration) {
  CPositionSmoother::Weights();  // computed now rather than on the first pen frame
}

bool CPenInput::Acting() const {
  if (!CalibrationRoute.IsActive() && PenControlEnabled.load(std::memory_order_relaxed) == 0) {
    return false;
  }
  // Without a calibrated screen size there is nothing to point at.
  const SIZE screen = calibration_.ScreenSize();
  return screen.cx > 0 && screen.cy > 0;
}

POINT CPenInput::ToAbsolute(POINT screen) const {
  const SIZE size = calibration_.ScreenSize();
  return POINT{static_cast<int32_t>(static_cast<int64_t>(screen.x) * kAbsoluteInputMax / size.cx),
               static_cast<int32_t>(static_cast<int64_t>(screen.y) * kAbsoluteInputMax / size.cy)};
}

void CPenInput::ReportPenPosition(const POINT* point) {
  if (!Acting()) return;
  CInputBatch batch;
  if (point != nullptr) {
    SendDown(batch, smoother_.Add(*point));
    return;
  }
  if (smoother_.HasSamples()) {
    const POINT last = smoother_.Output();
    smoother_.Reset();
    SendDown(batch, last);
  }
  SendUp(batch);
}

void CPenInput::SendDown(CInputBatch& batch, POINT screen) {
  const POINT absolute = ToAbsolute(screen);
  if (!ClickMode()) {
    Move(batch, absolute);
    return;
  }
  const uint32_t now = lumeno::platform::GetTickCount();
  switch (ButtonState()) {
    case EPenButtonState::kUp:
      Move(batch, absolute);
      batch.Buttons(MOUSEEVENTF_LEFTDOWN);
      AssistDoubleClick(batch, absolute, now);
      holdEmpty_ = true;
      hold_.tick = now;
      SetButtonState(EPenButtonState::kLeftDown);
      break;
    case EPenButtonState::kLeftDown:
      if (HoldFires(absolute, now)) {
        batch.Buttons(MOUSEEVENTF_LEFTUP);
        batch.Buttons(MOUSEEVENTF_RIGHTDOWN);
        batch.Buttons(MOUSEEVENTF_RIGHTUP);
        SetButtonState(EPenButtonState::kRightClicked);
      } else {
        Move(batch, absolute);
      }
      break;
    case EPenButtonState::kRightClicked:
      if (!SamePoint(absolute, lastSent_)) Move(batch, absolute);
      break;
    case EPenButtonState::kGestureDone:
      break;
  }
}

void CPenInput::SendUp(CInputBatch& batch) {
  if (!ClickMode()) return;
  switch (ButtonState()) {
    case EPenButtonState::kUp:
      break;
    case EPenButtonState::kLeftDown:
      batch.Buttons(MOUSEEVENTF_LEFTUP);
      SetButtonState(EPenButtonState::kUp);
      break;
    case EPenButtonState::kRightClicked:
    case EPenButtonState::kGestureDone:
      SetButtonState(EPenButtonState::kUp);
      break;
  }
}

void CPenInput::Move(CInputBatch& batch, POINT absolute) {
  batch.Add(MouseRecord(absolute.x, absolute.y, 0, kAbsoluteMove));
  lastSent_ = absolute;
}

// A second press soon after and near the first would otherwise reach the
// system as one long press; completing the click first makes it a double
// click at the new place.
void CPenInput::AssistDoubleClick(CInputBatch& batch, POINT absolute, uint32_t now) {
  const bool soon = now - lastPress_.tick < kDoubleClickMs;
  const bool near = std::abs(absolute.x - lastPress_.point.x) < kDoubleClickRadius &&
                    std::abs(absolute.y - lastPress_.point.y) < kDoubleClickRadius;
  if (soon && near && !SamePoint(absolute, lastPress_.point)) {
    batch.Buttons(MOUSEEVENTF_LEFTUP);
    batch.Buttons(MOUSEEVENTF_LEFTDOWN);
  }
  lastPress_ = TStamp{absolute, now};
}

bool CPenInput::HoldFires(POINT absolute, uint32_t now) {
  if (holdEmpty_ || std::abs(absolute.x - hold_.point.x) > kHoldRadius ||
      std::abs(absolute.y - hold_.point.y) > kHoldRadius) {
    hold_ = TStamp{absolute, now};
    holdEmpty_ = false;
    return false;
  }
  return now - hold_.tick > kHoldMs;
}

void CPenInput::ReportWheelGesture(const POINT* point, int32_t amount) {
  if (!Acting() || point == nullptr) return;
  CInputBatch batch;
  const EPenButtonState state = ButtonState();
  if (state == EPenButtonState::kLeftDown) {
    // Released below the fingers, away from what the press landed on.
    POINT release = ToAbsolute(*point);
    release.y += kGestureReleaseDropY;
    Move(batch, release);
    batch.Buttons(MOUSEEVENTF_LEFTUP);
  }
  // The contact is a gesture now, even when its fingers came down together
  // and never pressed: frames the gesture gives up on must not press either,
  // until every spot is lifted.
  if (state == EPenButtonState::kLeftDown || ClickMode())
    SetButtonState(EPenButtonState::kGestureDone);
  if (amount != 0) {
    batch.Add(MouseRecord(0, 0, static_cast<uint32_t>(amount), MOUSEEVENTF_WHEEL));
  }
}

int32_t CPenInput::TrackTwoSpotGesture(int32_t count, const TSpotCandidate* candidates) {
  // The end of a scroll's continuation leaves the button state alone: the
  // finger still down belongs to the gesture until it is lifted.
  return gesture_.Track(count, candidates) == ETwoSpotStep::kInProgress ? 1 : 0;
}

int32_t CPenInput::GestureWheelAmount() const { return gesture_.WheelAmount(); }

void CPenInput::SetClickMode(bool on) {
  ReleaseHeldButton();
  clickMode_.store(on ? 1 : 0);
}

void CPenInput::ReleaseHeldButton() {
  const auto previous = static_cast<EPenButtonState>(
      buttonState_.exchange(static_cast<int32_t>(EPenButtonState::kUp)));
  if (previous == EPenButtonState::kLeftDown) {
    const INPUT release = MouseRecord(0, 0, 0, MOUSEEVENTF_LEFTUP);
    SendInput(1, &release, sizeof(INPUT));
  }
}

void CPenInput::SetButtonStateUp() { SetButtonState(EPenButtonState::kUp); }

EPenButtonState CPenInput::ButtonState() const {
  return static_cast<EPenButtonState>(buttonState_.load());
}

bool CPenInput::ClickMode() const { return clickMode_.load() != 0; }

void CPenInput::SetButtonState(EPenButtonState state) {
  buttonState_.store(static_cast<int32_t>(state));
}

CPenInput& PenInput() {
  static CPenInput pen;
  return pen;
}

}  // namespace lumeno::tracking
