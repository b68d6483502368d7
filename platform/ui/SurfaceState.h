// What a Surface and its widget share: the back buffer and the window state
// the surface asks for, which the UI thread brings the widget to.
#pragma once

#include <QImage>
#include <QPointer>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/types.h"

namespace lumeno::platform {

namespace ui {
class SurfaceWidget;
}

struct SurfaceState {
  const HWND inputWindow;

  mutable std::mutex mutex;  // guards the members up to the next comment
  QImage buffer;             // Format_RGB32, the area's size; null while empty
  RECT area{0, 0, 0, 0};
  bool visible = false;
  bool fullScreen = false;
  bool ended = false;  // the Surface is gone; the widget goes too
  bool cursorHidden = false;
  uint64_t shown = 0;  // stacking order of the last Show

  // UI thread only.
  QPointer<ui::SurfaceWidget> widget;
  uint64_t widgetShown = 0;

  std::atomic<bool> syncRequested{false};

  explicit SurfaceState(HWND input) : inputWindow(input) {}
};

namespace ui {

// Brings the widget to the state's window state and repaints it: at once on
// the UI thread, else soon (requests made before it runs are merged).
void RequestSync(const std::shared_ptr<SurfaceState>& state);

}  // namespace ui
}  // namespace lumeno::platform
