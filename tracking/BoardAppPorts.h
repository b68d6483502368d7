// What the companion-application bridge needs from the desktop: the
// application's window and the channel on which it names its current tool.
#pragma once

#include <string>

#include "platform/messages.h"

namespace lumeno::tracking {

// The window titled "Marvex".
class IBoardAppWindow {
 public:
  virtual ~IBoardAppWindow() = default;
  // Looks for the window once per frame and keeps it; true when it exists
  // and is visible.
  virtual bool LocateVisible() = 0;
  // Posts to the window found by the last LocateVisible; failures are ignored.
  virtual void Post(UINT message, WPARAM wParam, LPARAM lParam) = 0;
};

// The tool-name channel.
class IToolChannel {
 public:
  virtual ~IToolChannel() = default;
  // True, with text set to the new block's non-zero bytes, when the
  // application wrote a block since the last read and it holds text; false
  // (text untouched) otherwise. Allocates only for a new block.
  virtual bool ReadToolText(std::string& text) = 0;
};

}  // namespace lumeno::tracking
