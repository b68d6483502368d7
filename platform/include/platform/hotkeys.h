// System-wide hot keys: a key combination that reaches the program whatever
// window has the keyboard focus, and reaches no other program.
#pragma once

#include "platform/export.h"
#include "platform/messages.h"
#include "platform/types.h"

// WM_HOTKEY (messages.h) is posted to a hot key's window on every press of
// its combination, the keyboard's auto-repeat presses included: wParam the
// hot key's id, lParam MAKELPARAM(modifiers, virtualKey) as registered.

// Modifiers of RegisterHotKey.
constexpr UINT MOD_ALT = 0x0001;
constexpr UINT MOD_CONTROL = 0x0002;
constexpr UINT MOD_SHIFT = 0x0004;

// Takes the combination of modifiers (MOD_ flags; exactly these are held)
// and virtualKey ('A'..'Z', '0'..'9', VK_F1..VK_F1 + 11 and the other VK_
// codes of messages.h) for the whole X session ($DISPLAY), whatever the
// state of CapsLock, NumLock and ScrollLock. Returns false when there is no
// display (or no X11 in this build), the key is not on the keyboard, window
// already has a hot key with this id, this program or another one holds the
// combination, or modifiers has other bits. Any thread.
LUMENO_PLATFORM_API bool RegisterHotKey(HWND window, int id, UINT modifiers, UINT virtualKey);

// Gives back the combination of window's hot key id; false when window has
// no such hot key. A lost X connection drops every hot key. Any thread.
LUMENO_PLATFORM_API bool UnregisterHotKey(HWND window, int id);
