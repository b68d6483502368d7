// The desktop's layout as the X server's RandR monitors give it.
#pragma once

#include <X11/Xlib.h>

#include <memory>

#include "DesktopLayoutSource.h"

namespace lumeno::platform {

// Reads the layout of the default screen of display (borrowed; it must
// outlive the source and be used by the source's thread only): the root
// window is the desktop, the primary monitor (else the first) the
// calibrated screen, the whole root when the server lists no monitor. It
// asks for RandR's change events on the root and reads the layout again
// when one has arrived, and otherwise a second after the last reading (on
// the clock QueryPerformanceCounter reads).
std::unique_ptr<DesktopLayoutSource> MakeXDesktopLayout(Display* display);

}  // namespace lumeno::platform
