// Stands in for the X11 hot keys in a build without libX11.
#include "platform/hotkeys.h"

bool RegisterHotKey(HWND, int, UINT, UINT) { return false; }

bool UnregisterHotKey(HWND, int) { return false; }
