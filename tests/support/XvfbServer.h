// A private X server for one test suite: Xvfb on a free display number,
// ended with the suite (or with the test process, should that die first).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "HangGuard.h"
#include "QuietProgram.h"

namespace lumeno::test {

class XvfbServer {
 public:
  static constexpr int kWidth = 1024;
  static constexpr int kHeight = 768;

  // Starts Xvfb with one 1024x768 screen and the extra arguments. nullptr,
  // with *whyNot set, when Xvfb is not installed (*missing set too) or does
  // not start.
  static std::unique_ptr<XvfbServer> Start(std::string* whyNot, bool* missing,
                                           const std::vector<std::string>& extraArgs = {}) {
    *missing = false;
    const std::string program = FindInPath("Xvfb");
    if (program.empty()) {
      *missing = true;
      *whyNot = "Xvfb is not installed (package xvfb)";
      return nullptr;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      *whyNot = "no pipe for Xvfb's display number";
      return nullptr;
    }
    std::vector<std::string> args = {
        program,     "-displayfd", std::to_string(fds[1]),
        "-screen",   "0",          std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24",
        "-nolisten", "tcp"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    const pid_t pid = SpawnQuiet(args, {}, fds[1]);
    ::close(fds[1]);
    if (pid < 0) {
      ::close(fds[0]);
      *whyNot = "cannot fork for Xvfb";
      return nullptr;
    }
    std::unique_ptr<XvfbServer> server(new XvfbServer(pid));
    const std::string number = ReadLine(fds[0]);
    ::close(fds[0]);
    if (number.empty()) {
      *whyNot = "Xvfb did not report a display number";
      return nullptr;
    }
    server->display_ = ":" + number;
    return server;
  }

  ~XvfbServer() { EndQuietProgram(&pid_); }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // ":N", for XOpenDisplay and $DISPLAY.
  const std::string& display() const { return display_; }

 private:
  explicit XvfbServer(pid_t pid) : pid_(pid) {}

  static std::string FindInPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
      size_t end = dirs.find(':', start);
      if (end == std::string::npos) end = dirs.size();
      const std::string candidate = dirs.substr(start, end - start) + "/" + name;
      if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
      start = end + 1;
    }
    return std::string();
  }

  // Digits up to the newline; "" when Xvfb ends first or says nothing for
  // half a minute, scaled (a guard against a stuck server, not a measurement).
  static std::string ReadLine(int fd) {
    std::string text;
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, lumeno::test::ScaledMs(30000));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::string();
      char c;
      const ssize_t n = ::read(fd, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::string();
      if (c == '\n') return text;
      if (c < '0' || c > '9') return std::string();
      text += c;
    }
  }

  pid_t pid_;
  std::string display_;
};

}  // namespace lumeno::test
