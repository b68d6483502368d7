// Files and shared-memory objects in folders other users can write to: only
// one of ours that nobody else may open is used.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/system.h"

namespace lumeno::platform {

// Whether fd is a regular file owned by this process's effective user with
// no group or other permission bits; says why not in a trace line.
inline bool IsPrivateFile(int fd, const char* what, const std::string& name) {
  struct stat st {};
  const char* problem = nullptr;
  if (::fstat(fd, &st) != 0) {
    problem = "cannot be checked";
  } else if (!S_ISREG(st.st_mode)) {
    problem = "is not a regular file";
  } else if (st.st_uid != ::geteuid()) {
    problem = "belongs to another user";
  } else if ((st.st_mode & 077) != 0) {
    problem = "is open to other users";
  }
  if (problem == nullptr) return true;
  DebugOutput((std::string(what) + ": " + name + " " + problem + " and is not used\n").c_str());
  return false;
}

// Opens name with open(name, flags | O_CREAT | O_EXCL, 0600) through
// openCall, or when it exists already with open(name, flags); a name removed
// in between is tried again. madeHere tells which happened.
template <typename OpenCall>
int CreateOrOpenExisting(OpenCall openCall, int flags, bool* madeHere) {
  *madeHere = false;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int made = openCall(flags | O_CREAT | O_EXCL, 0600);
    if (made >= 0) {
      *madeHere = true;
      return made;
    }
    if (errno != EEXIST) return -1;
    const int existing = openCall(flags, 0);
    if (existing >= 0 || errno != ENOENT) return existing;
  }
  return -1;
}

}  // namespace lumeno::platform
