// The backends CreateInputBackend chooses from. A backend whose library was
// not found at build time is still declared: its stand-in (input/absent/)
// logs that and opens nothing.
#pragma once

#include <memory>

#include "DesktopLayoutSource.h"
#include "platform/export.h"
#include "platform/input.h"

namespace lumeno::platform {

// The uinput node the automatic choice looks at.
inline constexpr char kUinputDevicePath[] = "/dev/uinput";

// Whether this process may open the uinput node at path as the backend
// does: for reading and writing.
LUMENO_PLATFORM_API bool UinputNodeUsable(const char* path);

// Creates the absolute mouse through the uinput node at devicePath, on the
// calling thread, and returns at once: a thread of the backend's own holds
// the records back until the device has settled (kUinputSettleNs), spaces
// changes of one button, and makes the device again should it fail. The
// layout comes from $DISPLAY when it opens. A relative move is refused.
// nullptr, with the reason logged, when the node cannot be opened or is no
// uinput node.
LUMENO_PLATFORM_API std::unique_ptr<InputBackend> OpenUinputBackend(const char* devicePath);

// Connects to the X display displayName (nullptr: $DISPLAY) and delivers
// records with XTest on its default screen, positions on the primary
// monitor (see OpenXDesktopLayout); each record has reached the server when
// Send returns. A relative move is refused. nullptr, with the
// reason logged, when the display cannot be opened or lacks XTEST.
LUMENO_PLATFORM_API std::unique_ptr<InputBackend> OpenXTestBackend(const char* displayName);

// The desktop's layout on an X display of its own (nullptr: $DISPLAY): the
// root window is the desktop, the primary RandR monitor the calibrated
// screen; read again after RandR says that the screens changed and a
// second after the last reading. nullptr when the display cannot be opened
// or X is not built in.
LUMENO_PLATFORM_API std::unique_ptr<DesktopLayoutSource> OpenXDesktopLayout(
    const char* displayName);

}  // namespace lumeno::platform
