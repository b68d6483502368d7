// Checks that run in a forked copy of the test process: one that may hang
// (a read that waits on a FIFO) runs under a generous guard, and one that is
// killed with SIGKILL at a chosen moment of a loop.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "HangGuard.h"

namespace lumeno::test {

// A guard against a stuck child, not a measurement.
inline const int kForkedCheckGuardMs = HangGuardMs();

// Runs check in a child and returns what it returned ("" when it held), or
// why there is no answer: the child hung past guardMs (it is then killed) or
// ended without one.
inline std::string RunForkedWithin(const std::function<std::string()>& check,
                                   int guardMs = kForkedCheckGuardMs) {
  int channel[2];
  if (::pipe(channel) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child < 0) return "no fork";
  if (child == 0) {
    ::close(channel[0]);
    const std::string problem = "=" + check();
    size_t done = 0;
    while (done < problem.size()) {
      const ssize_t n = ::write(channel[1], problem.data() + done, problem.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
  bool hung = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{channel[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      hung = true;
      break;
    }
    char buffer[256];
    const ssize_t n = ::read(channel[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  ::close(channel[0]);
  if (hung) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (hung) return "the check did not finish within " + std::to_string(guardMs) + " ms";
  if (answer.empty() || answer[0] != '=') return "the check's process ended without an answer";
  return answer.substr(1);
}

// Forks a child that runs body over and over, waits until it has started,
// lets it run for delayUs and kills it with SIGKILL. Returns false when no
// child could be run.
inline bool KillDuringLoop(const std::function<void()>& body, int delayUs) {
  int started[2];
  if (::pipe(started) != 0) return false;
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::close(started[0]);
    const char go = 'g';
    if (::write(started[1], &go, 1) != 1) ::_exit(2);
    for (;;) body();
  }
  ::close(started[1]);
  char go = 0;
  ssize_t n;
  do {
    n = ::read(started[0], &go, 1);
  } while (n < 0 && errno == EINTR);
  ::close(started[0]);
  std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
  ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return n == 1;
}

}  // namespace lumeno::test
