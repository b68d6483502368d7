// The companion whiteboard application: follows the tool it names on its
// channel, switches it to its eraser and back for large and normal finger
// spots, reports resting and double taps with the eraser and a two-spot
// mode, and runs its multi-pen mode. Tracker thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "BoardAppPorts.h"
#include "MultiPenSlots.h"
#include "PenInput.h"
#include "ProgramMessages.h"
#include "TrackerBridges.h"
#include "platform/messages.h"
#include "platform/types.h"

namespace lumeno::tracking {

// Parameters of the application's messages (ProgramMessages.h).
inline constexpr WPARAM kTwoSpotBegins = 1;
inline constexpr WPARAM kTwoSpotEnds = 2;
inline constexpr WPARAM kToolCodeEraser = 13;
inline constexpr WPARAM kToolCodeDoubleTap = 19;
inline constexpr WPARAM kToolCodePen = 11;
inline constexpr WPARAM kToolCodePencil = 10;
inline constexpr WPARAM kToolCodeZineng = 20;

class CBoardAppBridge final : public IBoardAppBridge {
 public:
  // Borrows the window, the channel and the pen for the bridge's life. Takes
  // the current tick as the start of the first rest.
  CBoardAppBridge(IBoardAppWindow& window, IToolChannel& channel, CPenInput& pen);
  CBoardAppBridge(const CBoardAppBridge&) = delete;
  CBoardAppBridge& operator=(const CBoardAppBridge&) = delete;

  bool LocateVisibleApp() override;
  // A candidate is large when its area exceeds multiple times its normalised
  // size.
  void SetEraserMultiple(int32_t multiple) override;
  // Reads the channel once and takes a new tool; in multi-pen mode hands the
  // spots to the pen slots (and, for fingers, the eraser) and returns 0;
  // otherwise returns 1.
  int32_t ToolHandler(const TSpotCandidate* candidates, int32_t count, int32_t touchType) override;
  // Finger gestures. candidates holds count records, largest first; penPoint
  // must be non-null when count is at least 1. Count 0 ends every gesture.
  int32_t GestureHandler(const TSpotCandidate* candidates, int32_t count, POINT* penPoint) override;

  // The tool the application named last (emptied once the eraser handed back)
  // and the one before it.
  const std::string& Tool() const { return tool_; }
  const std::string& PreviousTool() const { return previousTool_; }

 private:
  // A point and the tick it was seen at; the empty record matches no point.
  struct TStampedPoint {
    POINT point;
    uint32_t tick;
  };

  // Tool update and multi-pen mode.
  void ReadTool(int32_t touchType);
  void RunMultiPen(const TSpotCandidate* candidates, int32_t count, int32_t touchType);
  void RouteFingerSpots(const TSpotCandidate* candidates, int32_t count);
  bool IsLarge(const TSpotCandidate& candidate) const;

  // The gesture rules, tried in order.
  int32_t EndGestures();
  int32_t FollowSpots(const TSpotCandidate* candidates, int32_t count, POINT* penPoint);
  int32_t FollowEraser(POINT c0);
  int32_t FollowTwoSpots(const TSpotCandidate* candidates, int32_t count, POINT* penPoint);
  int32_t FollowLargeSpot(POINT c0);
  int32_t FollowNormalSpots(const TSpotCandidate* candidates, int32_t count, POINT* penPoint);
  int32_t FollowSingleSpot(POINT c0);
  void StartLargeSpot(POINT c0);
  void SwitchToEraser(POINT c0);
  void HandBackFromEraser();
  WPARAM PreviousToolCode() const;
  bool RestFires(POINT point);
  bool DoubleTapFires(POINT point);
  void Post(UINT message, WPARAM wParam, LPARAM lParam);

  IBoardAppWindow& window_;
  IToolChannel& channel_;
  CPenInput& pen_;

  int32_t eraserMultiple_ = 0;
  std::string tool_;
  std::string previousTool_;
  std::string incoming_;  // the channel's text; the three swap buffers, never reallocate

  bool erasing_ = false;
  bool writing_ = false;
  bool twoSpot_ = false;
  bool holdDone_ = false;
  bool doubleTapDone_ = false;
  bool tracking_ = false;
  int32_t largeSpotCount_ = 0;
  POINT lastTouch_{0, 0};
  POINT lastErase_{0, 0};
  int32_t storedResult_ = 1;
  TStampedPoint tap_;
  TStampedPoint rest_;

  // Multi-pen mode; no eraser position counts as far from every point.
  std::optional<POINT> eraserPosition_ = POINT{0, 0};
  CPenSlots penSlots_;
  CEraserSlot eraserSlot_;
};

}  // namespace lumeno::tracking
