/*
 * Looks up the folders a process works with and writes debug text to standard error. Lookups
 * through the environment take only absolute values and fall through to the next choice, ending at
 * /tmp, so they return a non-empty path. The working and program folders come from the kernel and
 * can be reported as missing.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/system.h"

namespace lumeno::platform {

namespace {

// An environment value that names an absolute folder, without trailing "/"
// (the root stays "/"); empty otherwise.
std::string AbsoluteFolderFromEnv(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || value[0] != '/') return std::string();
  std::string folder = value;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

std::optional<std::string> CurrentDirectory() {
  std::vector<char> buffer(256);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      // Old kernels report an unreachable folder with a "(unreachable)" prefix.
      if (buffer[0] != '/') return std::nullopt;
      return std::string(buffer.data());
    }
    if (errno != ERANGE || buffer.size() > (1u << 20)) return std::nullopt;
    // The size doubles from 256 bytes up to 2 MiB; ERANGE at that size gives up.
    buffer.resize(buffer.size() * 2);
  }
}

std::string TempDirectory() {
  std::string folder = AbsoluteFolderFromEnv("TMPDIR");
  return folder.empty() ? std::string("/tmp") : folder;
}

std::string RuntimeDirectory() {
  std::string folder = AbsoluteFolderFromEnv("XDG_RUNTIME_DIR");
  return folder.empty() ? TempDirectory() : folder;
}

std::string StateHomeDirectory() {
  std::string folder = AbsoluteFolderFromEnv("XDG_STATE_HOME");
  if (!folder.empty()) return folder;
  folder = AbsoluteFolderFromEnv("HOME");
  // A HOME of "/" is emptied first, giving "/.local/state" and not "//.local/state".
  if (!folder.empty()) return (folder == "/" ? std::string() : folder) + "/.local/state";
  return TempDirectory();
}

std::string ProgramDirectory() {
  std::vector<char> buffer(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink cuts a long path silently and adds no terminator, so a result filling the whole
  // buffer counts as failure.
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return std::string();
  std::string path(buffer.data(), static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

void DebugOutput(const char* text) {
  if (text == nullptr) return;
  size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, left);
    // A signal before any byte went out is retried; other failures drop the rest of the text.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace lumeno::platform
