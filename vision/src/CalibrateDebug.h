// What the automatic procedures need to produce their debug output: the debug
// level (level-1 images are written only at level 1) and, during a simulated
// calibration, the debug window that shows intermediate images.
#pragma once

#include <cstdint>
#include <string>

#include "Vistrel.h"

// The debug window of a simulated calibration. Called on the simulation
// thread only.
class ICalibrateDebugView {
 public:
  virtual ~ICalibrateDebugView() = default;
  // Shows a camera-sized grey image scaled to the window.
  virtual void ShowImage(const CImageFrameT<unsigned char>& image) = 0;
  // Writes text at a camera-image position (pixels) over what is shown.
  virtual void Label(int x, int y, const std::wstring& text) = 0;
};

struct CalibrateDebug {
  int level = 0;                        // ECalibrationDebugLevel
  ICalibrateDebugView* view = nullptr;  // set only while simulating
  bool Level1() const { return level >= 1; }
};
