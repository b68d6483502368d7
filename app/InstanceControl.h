// The first steps of a program start: the priority request and the single
// instance.
#pragma once

#include "platform/ipc.h"

namespace lumeno::app {

// The name of the program's instance: one per user session.
inline constexpr char kInstanceName[] = "Lumeno_201103";

// Asks for real-time priority for the process (best effort, never reported).
// Call before any other thread starts.
void RaiseProcessPriority();

// Claims the program's instance into lock, which holds it for as long as it
// lives (the process life). kRunning: another copy runs, and this one should
// end at once and touch nothing. kUnchecked: the lock could not be made; the
// start goes on unguarded.
platform::InstanceState ClaimProgramInstance(platform::InstanceLock& lock);

}  // namespace lumeno::app
