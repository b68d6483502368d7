#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "PrivateFile.h"
#include "platform/ipc.h"
#include "platform/system.h"

namespace lumeno::platform {

InstanceLock::~InstanceLock() { Release(); }

std::string InstanceLock::LockFilePath(std::string_view name, const std::string& directory) {
  return (directory.empty() ? RuntimeDirectory() : directory) + "/" + std::string(name) + ".lock";
}

InstanceState InstanceLock::Acquire(std::string_view name, const std::string& directory) {
  Release();
  if (!IsValidObjectName(name)) return InstanceState::kUnchecked;
  const std::string path = LockFilePath(name, directory);
  // Read-only is enough for flock and keeps the second copy from changing
  // anything; close-on-exec keeps started programs from holding the lock
  // after this process ends; no-follow keeps a planted link in a shared
  // temporary folder from choosing the file; non-blocking keeps a planted
  // FIFO from stopping the start.
  const auto openCall = [&path](int flags, mode_t mode) {
    return ::open(path.c_str(), flags, mode);
  };
  bool madeHere = false;
  const int fd =
      CreateOrOpenExisting(openCall, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, &madeHere);
  if (fd < 0) return InstanceState::kUnchecked;
  // A lock file another user made first would let them hold our instance.
  if (!IsPrivateFile(fd, "instance lock", path)) {
    ::close(fd);
    return InstanceState::kUnchecked;
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    fd_ = fd;
    return InstanceState::kFirst;
  }
  const int error = errno;
  ::close(fd);
  return error == EWOULDBLOCK ? InstanceState::kRunning : InstanceState::kUnchecked;
}

void InstanceLock::Release() {
  if (fd_ < 0) return;
  ::close(fd_);  // closing the only descriptor of the open file drops the lock
  fd_ = -1;
}

}  // namespace lumeno::platform
