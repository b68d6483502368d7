// What the child processes of the input tests do (see ChildProcess.h).
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "ChildProcess.h"
#include "InputChildRoles.h"
#include "platform/input.h"

namespace {

using lumeno::test::TellParent;
namespace roles = lumeno::test::input_roles;

int SendRecords(const std::string&) {
  const UINT sent =
      SendInput(std::size(roles::kDryRunRecords), roles::kDryRunRecords, sizeof(INPUT));
  TellParent("sent " + std::to_string(sent));
  return 0;
}

int SendMove(const std::string& arg) {
  std::istringstream in(arg);
  int32_t dx = -1;
  int32_t dy = -1;
  in >> dx >> dy;
  const INPUT move = lumeno::test::AbsoluteMove(dx, dy);
  TellParent("sent " + std::to_string(SendInput(1, &move, sizeof(INPUT))));
  return 0;
}

int ChooseBackend(const std::string& choice) {
  ::dup2(STDOUT_FILENO, STDERR_FILENO);
  auto backend = lumeno::platform::CreateInputBackend(choice);
  std::fflush(stdout);
  TellParent(backend ? backend->Name() : "none");
  return 0;
}

const lumeno::test::ChildRole kRoles[] = {
    {roles::kSendRecords, SendRecords},
    {roles::kSendMove, SendMove},
    {roles::kChooseBackend, ChooseBackend},
};

LUMENO_CHILD_ROLES(kRoles);

}  // namespace
