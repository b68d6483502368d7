// Programs a test starts for its desktop (an X server, a window manager):
// quiet, and ended with the test process should that die first.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace lumeno::test {

// Starts args[0] with args, its standard streams on /dev/null, the inherited
// environment with env's NAME=value entries added or replacing, and keepFd
// (when not -1) left open in it. It gets SIGTERM when the thread that
// started it ends. The pid, -1 when it cannot be started.
inline pid_t SpawnQuiet(const std::vector<std::string>& args,
                        const std::vector<std::string>& env = {}, int keepFd = -1) {
  std::vector<std::string> entries = env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string prefix = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& mine : env) replaced |= mine.compare(0, prefix.size(), prefix) == 0;
    if (!replaced) entries.push_back(entry);
  }
  std::vector<char*> envp;
  for (std::string& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings = args;
  std::vector<char*> argv;
  for (std::string& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int quiet = ::open("/dev/null", O_RDWR);
    ::dup2(quiet, STDIN_FILENO);
    ::dup2(quiet, STDOUT_FILENO);
    ::dup2(quiet, STDERR_FILENO);
    if (keepFd >= 0) ::fcntl(keepFd, F_SETFD, 0);
    ::execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// Ends *pid with SIGTERM, reaps it and sets it to -1; nothing when *pid <= 0.
inline void EndQuietProgram(pid_t* pid) {
  if (*pid <= 0) return;
  ::kill(*pid, SIGTERM);
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  *pid = -1;
}

}  // namespace lumeno::test
