// Changes the process's current directory for one scope and changes it back.
#pragma once

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>

namespace lumeno::test {

class ScopedCurrentDirectory {
 public:
  explicit ScopedCurrentDirectory(const std::filesystem::path& dir) {
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) != nullptr) previous_ = buffer;
    changed_ = ::chdir(dir.c_str()) == 0;
  }
  ~ScopedCurrentDirectory() {
    if (changed_ && !previous_.empty()) (void)!::chdir(previous_.c_str());
  }
  ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
  ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;

  bool changed() const { return changed_; }

  // The current directory as the system names it (symbolic links resolved).
  static std::string Current() {
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
  }

 private:
  std::string previous_;
  bool changed_ = false;
};

}  // namespace lumeno::test
