// Where the calibrated screen lies on the desktop, kept current.
#pragma once

#include "ScreenMapping.h"

namespace lumeno::platform {

class DesktopLayoutSource {
 public:
  virtual ~DesktopLayoutSource() = default;
  // The layout now. It is read again only after the display server said
  // that its screens changed, so a call is cheap otherwise. One thread at a
  // time.
  virtual DesktopLayout Current() = 0;
};

}  // namespace lumeno::platform
