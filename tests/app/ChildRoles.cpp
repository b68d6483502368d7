// What the child processes of the application tests do (see ChildProcess.h).
#include <string>

#include "ChildProcess.h"
#include "InstanceControl.h"

namespace {

using lumeno::platform::InstanceLock;
using lumeno::platform::InstanceState;
using lumeno::test::TellParent;
using lumeno::test::WaitForParent;

// Starts as the program does: the priority request, then the instance. The
// first holds the instance until the parent lets go; a second ends at once.
int StartLikeTheProgram(const std::string&) {
  lumeno::app::RaiseProcessPriority();
  InstanceLock lock;
  switch (lumeno::app::ClaimProgramInstance(lock)) {
    case InstanceState::kFirst:
      TellParent("first");
      WaitForParent();
      return 10;
    case InstanceState::kRunning:
      TellParent("running");
      return 11;
    case InstanceState::kUnchecked:
      break;
  }
  TellParent("unchecked");
  return 12;
}

const lumeno::test::ChildRole kRoles[] = {
    {"start-like-the-program", StartLikeTheProgram},
};

}  // namespace

LUMENO_CHILD_ROLES(kRoles);
