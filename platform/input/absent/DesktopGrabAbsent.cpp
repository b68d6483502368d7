// Stands in for the desktop grab in a build without libX11, libXtst and libXrandr.
#include "platform/desktopgrab.h"

namespace lumeno::platform {

bool GrabDesktop(ScreenImage&) { return false; }

}  // namespace lumeno::platform
