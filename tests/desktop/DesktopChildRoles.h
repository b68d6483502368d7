// Names and lines shared by the desktop tests and their child roles
// (tests/desktop/DesktopChildRoles.cpp).
#pragma once

namespace lumeno::test::roles {

// A Qt tray program: a tray icon and a window titled with the role's
// argument. It writes "ready", then a line for each change of its screen,
// and ends when the parent closes its input.
inline constexpr char kTrayProgram[] = "tray-program";

inline constexpr char kReady[] = "ready";
// "geometry WxH": the QScreen the program started on changed its geometry.
inline constexpr char kGeometry[] = "geometry";
// "primary WxH": Qt replaced the primary screen by another QScreen.
inline constexpr char kPrimary[] = "primary";

// The window's and the icon's colours, for the screenshot.
inline constexpr unsigned kWindowRgb = 0x20c040;
inline constexpr unsigned kIconRgb = 0xe03030;

}  // namespace lumeno::test::roles
