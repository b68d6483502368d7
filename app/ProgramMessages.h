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

// To the main window from the calibration, spot-setting and correction
// windows, the tray icon, the countdown and the dialogs.
inline constexpr UINT kMsgCalibrationDone = WM_USER + 2;
inline constexpr UINT kMsgCalibrationCancelled = WM_USER + 3;
inline constexpr UINT kMsgCaptureGraphEvent = WM_USER + 4;  // ignored
inline constexpr UINT kMsgYThresholdLive = WM_USER + 7;     // wParam the threshold
inline constexpr UINT kMsgTrayCallback = WM_USER + 10;      // lParam the mouse message
inline constexpr UINT kMsgCountdownDone = WM_USER + 11;
inline constexpr UINT kMsgGuideLineRow = WM_USER + 13;      // wParam line, low word of lParam row
inline constexpr UINT kMsgGuideLineVisible = WM_USER + 14;  // wParam line, lParam visible
inline constexpr UINT kMsgSpotSettingDone = WM_USER + 17;
inline constexpr UINT kMsgSpotSettingEnded = WM_USER + 18;
inline constexpr UINT kMsgSpotProportion = WM_USER + 19;
inline constexpr UINT kMsgEraserMultiples = WM_USER + 20;
inline constexpr UINT kMsgCorrectionDone = WM_USER + 22;
inline constexpr UINT kMsgManualCollectSpot = WM_USER + 23;
inline constexpr UINT kMsgFixedBlobTime = WM_USER + 25;
inline constexpr UINT kMsgAutoMaskThreshold = WM_USER + 27;
inline constexpr UINT kMsgAdvancedIgnored = WM_USER + 28;  // ignored
inline constexpr UINT kMsgFingerTouch = WM_USER + 29;
inline constexpr UINT kMsgPenTouch = WM_USER + 30;
inline constexpr UINT kMsgRecordVideoFlag = WM_USER + 31;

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
