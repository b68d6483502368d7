// Names and results shared by the platform tests and their child roles
// (tests/platform/ChildRoles.cpp).
#pragma once

namespace lumeno::test::roles {

inline constexpr char kClaimInstance[] = "claim-instance";
inline constexpr char kWaitOnly[] = "wait-only";
inline constexpr char kHoldRegionLock[] = "hold-region-lock";
inline constexpr char kCountUnderLock[] = "count-under-lock";

inline constexpr char kInstanceName[] = "LumenoTestInstance";

// Lines a child writes.
inline constexpr char kFirst[] = "first";
inline constexpr char kRunning[] = "running";
inline constexpr char kUnchecked[] = "unchecked";
inline constexpr char kReady[] = "ready";
inline constexpr char kLocked[] = "locked";

inline constexpr int kExitFirst = 10;
inline constexpr int kExitRunning = 11;
inline constexpr int kExitUnchecked = 12;

inline constexpr char kHolderMark[] = "written by the holder";
inline constexpr int kCountPerChild = 2000;

}  // namespace lumeno::test::roles
