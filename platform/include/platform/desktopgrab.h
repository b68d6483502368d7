// What the X screen itself shows, other programs' windows included (the
// virtual camera films it).
#pragma once

#include "platform/export.h"
#include "platform/surface.h"

namespace lumeno::platform {

// Fills into with the primary monitor of the X display $DISPLAY (the RandR
// primary monitor, else the first, else the whole root window): rows from
// the top, each pixel 0xFFRRGGBB. Reuses into's memory when its size is
// unchanged. Returns false, leaving into alone, when there is no display
// (or no X11 in this build), the screen is not 24- or 32-bit TrueColor, or
// the server refuses the read. Any thread; calls are serialised on a
// connection of the grab's own.
LUMENO_PLATFORM_API bool GrabDesktop(ScreenImage& into);

}  // namespace lumeno::platform
