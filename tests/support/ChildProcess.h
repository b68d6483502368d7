// Real second processes for tests: the test binary is started again with a
// role to play instead of the tests. Each binary lists its roles in one file
// and calls LUMENO_CHILD_ROLES(table) there; a start with a role runs that
// role during static initialisation and ends with its result, so no test
// machinery runs in the child.
//
// A role talks to its parent through its standard output (TellParent) and
// may wait until the parent closes its standard input (WaitForParent).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HangGuard.h"

extern char** environ;

namespace lumeno::test {

inline constexpr char kChildRoleVariable[] = "LUMENO_TEST_CHILD_ROLE";
inline constexpr char kChildArgVariable[] = "LUMENO_TEST_CHILD_ARG";

struct ChildRole {
  const char* name;
  int (*run)(const std::string& arg);  // returns the exit code
};

template <size_t N>
bool RunChildRoleIfAsked(const ChildRole (&roles)[N]) {
  const char* role = std::getenv(kChildRoleVariable);
  if (role == nullptr) return false;
  const char* arg = std::getenv(kChildArgVariable);
  for (const ChildRole& r : roles) {
    if (std::strcmp(r.name, role) == 0) _exit(r.run(arg != nullptr ? arg : ""));
  }
  _exit(125);  // an unknown role
}

#define LUMENO_CHILD_ROLES(table)                               \
  [[maybe_unused]] static const bool lumenoChildRolesChecked_ = \
      ::lumeno::test::RunChildRoleIfAsked(table)

// Writes one line for the parent.
inline void TellParent(const std::string& text) {
  const std::string line = text + "\n";
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Returns when the parent closes the child's input or ends.
inline void WaitForParent() {
  char c;
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n == 0 || (n < 0 && errno != EINTR)) return;
  }
}

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() {
    if (pid_ > 0) {
      Kill(SIGKILL);
      Wait();
    }
    CloseFd(toChild_);
    CloseFd(fromChild_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts this binary again to run role with arg; extraEnv holds
  // "NAME=value" entries that are added or replace the inherited ones.
  bool Start(const std::string& role, const std::string& arg = std::string(),
             const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> env = {std::string(kChildRoleVariable) + "=" + role,
                                    std::string(kChildArgVariable) + "=" + arg};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    return StartProgram("/proc/self/exe", {}, env);
  }

  // Starts another program with args, its input and output connected as for
  // a role; extraEnv as for Start.
  bool StartProgram(const std::string& path, const std::vector<std::string>& args,
                    const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> env = extraEnv;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      bool replaced = false;
      for (const std::string& mine : extraEnv)
        replaced |= mine.compare(0, name.size() + 1, name + "=") == 0;
      if (!replaced) env.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStrings = {path};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);

    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      CloseFd(in[0]);
      CloseFd(in[1]);
      return false;
    }
    const char* directory = workingDirectory_.empty() ? nullptr : workingDirectory_.c_str();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and exec.
      if (directory != nullptr && ::chdir(directory) != 0) _exit(126);
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::execve(argv[0], argv.data(), envp.data());
      _exit(126);
    }
    CloseFd(in[0]);
    CloseFd(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
    return pid_ > 0;
  }

  // The child's next line without its newline; "" when the child's output
  // ends or nothing arrives within timeoutMs (a guard against a stuck child,
  // not a measurement).
  std::string ReadLine(int timeoutMs = lumeno::test::HangGuardMs()) {
    for (;;) {
      const size_t newline = pending_.find('\n');
      if (newline != std::string::npos) {
        std::string line = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        return line;
      }
      pollfd p{fromChild_, POLLIN, 0};
      const int ready = ::poll(&p, 1, timeoutMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::string();
      char buffer[256];
      const ssize_t n = ::read(fromChild_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::string();
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }

  // Where the next program started runs; empty: this process's directory.
  void SetWorkingDirectory(std::string directory) { workingDirectory_ = std::move(directory); }

  // Lets a child in WaitForParent go on.
  void CloseInput() { CloseFd(toChild_); }
  // Writes text and a newline to the child's input.
  bool WriteLine(const std::string& text) {
    const std::string line = text + "\n";
    size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = ::write(toChild_, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  void Kill(int signal = SIGKILL) {
    if (pid_ > 0) ::kill(pid_, signal);
  }

  // The exit code, 128 + the signal for a killed child, -1 when none runs.
  int Wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    pid_t rc;
    do {
      rc = ::waitpid(pid_, &status, 0);
    } while (rc < 0 && errno == EINTR);
    pid_ = -1;
    if (rc < 0) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
  }

  pid_t pid() const { return pid_; }
  // Whether the child has ended, without waiting; it is then reaped (Wait
  // gives -1) and *exitCode is set as Wait would give it.
  bool Ended(int* exitCode) {
    if (pid_ <= 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = -1;
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status)
                                  : (WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1);
    return true;
  }

 private:
  static void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::string pending_;
  std::string workingDirectory_;
};

}  // namespace lumeno::test
