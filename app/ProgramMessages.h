// The message numbers of the program: those its own parts post to each other
// and those it posts to the companion application. The vision library's
// messages are declared in Vistrel.h.
#pragma once

#include <bit>
#include <cstdint>

#include "platform/messages.h"

namespace lumeno {

// From the spot tracker.
inline constexpr UINT kMsgCalibrationSpot = WM_USER + 1;    // to the calibration route
inline constexpr UINT kMsgFrameRates = WM_USER + 5;         // to the notify window, see below
inline constexpr UINT kMsgStartupClutter = WM_USER + 12;    // to the notify window
inline constexpr UINT kMsgSpotSetting = WM_USER + 16;       // to the spot-setting route
inline constexpr UINT kMsgStartupCheckDone = WM_USER + 24;  // to the notify window

// Posted to the capture's notify window when the running pipeline fails;
// lParam points to nothing (the owner asks PipelineError for the text).
inline constexpr UINT kMsgCaptureFailed = WM_USER + 40;

// The trace log's thread message that hands a filled buffer to the writer:
// wParam = buffer index, lParam = 0.
inline constexpr UINT kMsgTraceLine = WM_USER + 119;

// To the companion application (docs/companion-app.md).
inline constexpr UINT kMsgEraserRested = 22;          // x, y of the resting eraser
inline constexpr UINT kMsgTwoSpotMode = WM_USER + 1;  // 1 begins, 2 ends
inline constexpr UINT kMsgToolSwitch = WM_USER + 2;   // a tool code in both parameters
// Pen i touches at kMsgPenSlotBase + 3 i, moves one above, lifts two above.
inline constexpr UINT kMsgPenSlotBase = WM_USER + 3;   // 1027
inline constexpr UINT kMsgEraserTouch = WM_USER + 33;  // 1057; move 1058, lift 1059

// kMsgFrameRates carries the rates themselves, as the bits of the float:
// wParam the recent rate, lParam the average, so that a report keeps its
// values however late it is read.
inline uint32_t FrameRateParam(float rate) { return std::bit_cast<uint32_t>(rate); }
inline float FrameRateFromParam(uintptr_t param) {
  return std::bit_cast<float>(static_cast<uint32_t>(param));
}

}  // namespace lumeno
