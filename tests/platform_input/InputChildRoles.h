// Roles of the input tests' child processes (ChildRoles.cpp), where SendInput
// opens its backend from $LUMENO_INPUT as the program does.
#pragma once

#include "InputRecords.h"

namespace lumeno::test::input_roles {

// Sends kDryRunRecords with SendInput, then says "sent <count>".
inline constexpr char kSendRecords[] = "send-records";
// Sends one absolute move to the arg "<dx> <dy>", then says "sent <count>".
inline constexpr char kSendMove[] = "send-move";
// Opens the backend named by arg with its log on standard output, then says
// the backend's name or "none".
inline constexpr char kChooseBackend[] = "choose-backend";
// Sends a move before and after DISPLAY names the arg, and five seconds
// later; says "sent <first> <second> <third>".
inline constexpr char kRetryOpen[] = "retry-open";
// Calls StartInput (its log on standard output), says "started", then sends
// kDryRunRecords.
inline constexpr char kStartThenSend[] = "start-then-send";
// Says whether the node at the arg is usable for uinput, as kOtherUser when
// started as root.
inline constexpr char kCheckNode[] = "check-node";
inline constexpr unsigned int kOtherUser = 65534;  // nobody

// Mouse records and one keyboard record (type 1), which is skipped.
inline const INPUT kDryRunRecords[] = {
    AbsoluteMove(6399, 59732),
    MouseRecord(MOUSEEVENTF_LEFTDOWN),
    MouseRecord(MOUSEEVENTF_LEFTUP),
    INPUT{1, {}},
    Wheel(-240),
    MouseRecord(MOUSEEVENTF_RIGHTDOWN | MOUSEEVENTF_RIGHTUP),
};

}  // namespace lumeno::test::input_roles
