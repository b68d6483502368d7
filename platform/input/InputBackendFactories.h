// The backends CreateInputBackend chooses from. A backend whose library was
// not found at build time is still declared: its stand-in (input/absent/)
// logs that and opens nothing.
#pragma once

#include <memory>

#include "platform/export.h"
#include "platform/input.h"

namespace lumeno::platform {

// The uinput node the automatic choice looks at.
inline constexpr char kUinputDevicePath[] = "/dev/uinput";

// Creates the absolute mouse through the uinput node at devicePath. The first
// record it sends waits until the device has existed for kUinputSettleMs, so
// that the display server has opened it by then. A relative move is refused.
// nullptr, with the reason logged, when the node cannot be opened or is no
// uinput node.
LUMENO_PLATFORM_API std::unique_ptr<InputBackend> OpenUinputBackend(const char* devicePath);
inline constexpr int kUinputSettleMs = 250;

// Connects to the X display displayName (nullptr: $DISPLAY) and delivers
// records with XTest on its default screen; each record has reached the
// server when Send returns. A relative move is refused. nullptr, with the
// reason logged, when the display cannot be opened or lacks XTEST.
LUMENO_PLATFORM_API std::unique_ptr<InputBackend> OpenXTestBackend(const char* displayName);

}  // namespace lumeno::platform
