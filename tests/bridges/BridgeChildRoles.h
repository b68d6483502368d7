// The child roles the bridge tests start.
#pragma once

namespace lumeno::test {

// A companion application; arg "visible" or "hidden". It prints "ready",
// then "msg <message> <wParam> <lParam>" for each message its window gets;
// the line "tool <name>" on its input writes name into the tool channel and
// is answered with "wrote".
inline constexpr char kBoardAppRole[] = "board-app";
inline constexpr char kBoardAppTitle[] = "Marvex";

}  // namespace lumeno::test
