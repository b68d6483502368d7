// What the child processes of the input tests do (see ChildProcess.h).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "ChildProcess.h"
#include "FakeClock.h"
#include "InputBackendFactories.h"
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

// Sends a move with DISPLAY unset, again once DISPLAY names arg, and again
// five seconds later on a clock of its own; says the three counts.
int RetryOpen(const std::string& display) {
  lumeno::test::FakeClock clock(1'000'000'000);
  lumeno::test::ScopedClock scoped(clock);
  const INPUT move = lumeno::test::AbsoluteMove(6399, 59732);
  ::unsetenv("DISPLAY");
  const UINT first = SendInput(1, &move, sizeof(INPUT));
  ::setenv("DISPLAY", display.c_str(), 1);
  const UINT second = SendInput(1, &move, sizeof(INPUT));
  clock.Advance(5'000'000'000);
  const UINT third = SendInput(1, &move, sizeof(INPUT));
  TellParent("sent " + std::to_string(first) + " " + std::to_string(second) + " " +
             std::to_string(third));
  return 0;
}

// Opens the backend with StartInput, its log on standard output, then says
// "started" and sends kDryRunRecords.
int StartThenSend(const std::string&) {
  ::dup2(STDOUT_FILENO, STDERR_FILENO);
  lumeno::platform::StartInput();
  TellParent("started");
  SendRecords("");
  return 0;
}

// Says "usable" or "unusable" for the node at path, as a user other than
// root when started as root (root may open anything).
int CheckNode(const std::string& path) {
  if (::geteuid() == 0 && (::setgid(roles::kOtherUser) != 0 || ::setuid(roles::kOtherUser) != 0))
    return 2;
  TellParent(lumeno::platform::UinputNodeUsable(path.c_str()) ? "usable" : "unusable");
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
    {roles::kSendRecords, SendRecords},     {roles::kSendMove, SendMove},
    {roles::kChooseBackend, ChooseBackend}, {roles::kRetryOpen, RetryOpen},
    {roles::kStartThenSend, StartThenSend}, {roles::kCheckNode, CheckNode},
};

LUMENO_CHILD_ROLES(kRoles);

}  // namespace
