// Stands in for the X11 desktop in a build without libX11.
#include "platform/foreign.h"
#include "platform/system.h"

namespace lumeno::platform {

std::unique_ptr<ForeignDesktop> ForeignDesktop::Open() {
  DebugOutput("foreign: x11: not built in (libX11 was not found)\n");
  return nullptr;
}

}  // namespace lumeno::platform
