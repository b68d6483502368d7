/*
 * Fixes which priority and which instance name the program requests from the platform layer at
 * start.
 */
#include "InstanceControl.h"

#include "platform/system.h"

namespace lumeno::app {

void RaiseProcessPriority() { platform::RequestRealtimeProcessPriority(); }

platform::InstanceState ClaimProgramInstance(platform::InstanceLock& lock) {
  return lock.Acquire(kInstanceName);
}

}  // namespace lumeno::app
