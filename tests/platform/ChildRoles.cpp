// What the child processes of the platform tests do (see ChildProcess.h).
#include <sched.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "ChildProcess.h"
#include "HostilePeer.h"
#include "PlatformChildRoles.h"
#include "platform/ipc.h"

namespace {

using lumeno::platform::InstanceLock;
using lumeno::platform::InstanceState;
using lumeno::platform::SharedRegion;
using lumeno::platform::WaitResult;
using lumeno::test::TellParent;
using lumeno::test::WaitForParent;
namespace roles = lumeno::test::roles;

// Claims the test instance in the folder arg, says how it went, and holds a
// won instance until the parent lets go.
int ClaimInstance(const std::string& folder) {
  InstanceLock lock;
  switch (lock.Acquire(roles::kInstanceName, folder)) {
    case InstanceState::kFirst:
      TellParent(roles::kFirst);
      WaitForParent();
      return roles::kExitFirst;
    case InstanceState::kRunning:
      TellParent(roles::kRunning);
      return roles::kExitRunning;
    case InstanceState::kUnchecked:
      break;
  }
  TellParent(roles::kUnchecked);
  return roles::kExitUnchecked;
}

int WaitOnly(const std::string&) {
  TellParent(roles::kReady);
  WaitForParent();
  return 0;
}

// Locks the region arg, leaves a mark in it and keeps the lock until it is
// killed or the parent lets go; the process then ends holding it.
int HoldRegionLock(const std::string& name) {
  auto region = SharedRegion::Open(name);
  if (!region || region->DataBytes() < sizeof roles::kHolderMark) return 2;
  if (region->Lock() != WaitResult::kAcquired) return 3;
  if (!region->Write(0, roles::kHolderMark, sizeof roles::kHolderMark)) return 4;
  TellParent(roles::kLocked);
  WaitForParent();
  _exit(0);  // before the region object could release the lock
}

// Adds 1 to the counter at the start of the region kCountPerChild times, each
// time reading and writing apart so that a missing exclusion loses counts.
int CountUnderLock(const std::string& name) {
  auto region = SharedRegion::Open(name);
  if (!region || region->DataBytes() < sizeof(uint64_t)) return 2;
  TellParent(roles::kReady);
  WaitForParent();  // both children start together
  for (int i = 0; i < roles::kCountPerChild; ++i) {
    if (region->Lock() != WaitResult::kAcquired) return 3;
    uint64_t value = 0;
    if (!region->Read(0, &value, sizeof value)) return 5;
    sched_yield();
    ++value;
    if (!region->Write(0, &value, sizeof value)) return 6;
    if (!region->Unlock()) return 4;
  }
  return 0;
}

const lumeno::test::ChildRole kRoles[] = {
    {lumeno::test::roles::kCutRegion, lumeno::test::roles::CutRegion},
    {lumeno::test::roles::kScribbleRegion, lumeno::test::roles::ScribbleRegion},
    {roles::kClaimInstance, ClaimInstance},
    {roles::kWaitOnly, WaitOnly},
    {roles::kHoldRegionLock, HoldRegionLock},
    {roles::kCountUnderLock, CountUnderLock},
};

}  // namespace

LUMENO_CHILD_ROLES(kRoles);
