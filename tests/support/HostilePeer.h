// Peers that do not play by the rules, for tests of the shared regions: a
// program of the same user that cuts a region short or scribbles over it,
// and another local user who made a region's name first. They reach the
// object with plain POSIX calls, as a program written without our library
// would. The region's data starts 64 bytes into the object.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "platform/ipc.h"

namespace lumeno::test {

inline constexpr size_t kRegionDataOffset = 64;
inline constexpr unsigned char kScribble = 0xA5;
inline constexpr uid_t kOtherUser = 65534;  // "nobody"

// A region name of one test's own, removed before and after it.
class ScopedRegionName {
 public:
  explicit ScopedRegionName(const std::string& what) {
    static std::atomic<int> serial{0};
    name_ =
        "LumenoTest_" + what + "_" + std::to_string(::getpid()) + "_" + std::to_string(serial++);
    platform::SharedRegion::Remove(name_);
  }
  ~ScopedRegionName() { platform::SharedRegion::Remove(name_); }
  ScopedRegionName(const ScopedRegionName&) = delete;
  ScopedRegionName& operator=(const ScopedRegionName&) = delete;
  const std::string& str() const { return name_; }

 private:
  std::string name_;
};

// The object of a region, opened as a peer opens it.
class RawRegionObject {
 public:
  explicit RawRegionObject(const std::string& name)
      : fd_(::shm_open(("/" + name).c_str(), O_RDWR | O_CLOEXEC, 0)) {}
  ~RawRegionObject() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawRegionObject(const RawRegionObject&) = delete;
  RawRegionObject& operator=(const RawRegionObject&) = delete;

  bool valid() const { return fd_ >= 0; }
  bool WriteData(size_t offset, const void* bytes, size_t count) {
    return ::pwrite(fd_, bytes, count, static_cast<off_t>(kRegionDataOffset + offset)) ==
           static_cast<ssize_t>(count);
  }
  bool ReadData(size_t offset, void* bytes, size_t count) const {
    return ::pread(fd_, bytes, count, static_cast<off_t>(kRegionDataOffset + offset)) ==
           static_cast<ssize_t>(count);
  }
  off_t Size() const {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? st.st_size : -1;
  }
  bool Resize(off_t bytes) { return ::ftruncate(fd_, bytes) == 0; }
  // value over every byte of the object, its header included.
  bool Scribble() {
    const off_t size = Size();
    if (size <= 0) return false;
    const std::vector<unsigned char> bytes(static_cast<size_t>(size), kScribble);
    return ::pwrite(fd_, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
  }
  // Makes the object look made by another user: handed to kOtherUser, or
  // opened to everyone (mode 0666) while staying ours.
  bool HandToAnotherUser() { return ::fchown(fd_, kOtherUser, kOtherUser) == 0; }
  bool OpenToEveryone() { return ::fchmod(fd_, 0666) == 0; }

 private:
  int fd_;
};

namespace roles {

// "<region name> <object bytes>": cuts the region's object to that size and
// says kCut.
inline constexpr char kCutRegion[] = "cut-region";
// "<region name>": writes kScribble over the whole object and says kScribbled.
inline constexpr char kScribbleRegion[] = "scribble-region";
inline constexpr char kCut[] = "cut";
inline constexpr char kScribbled[] = "scribbled";

inline int CutRegion(const std::string& arg) {
  const size_t space = arg.rfind(' ');
  if (space == std::string::npos) return 2;
  RawRegionObject object(arg.substr(0, space));
  if (!object.valid() || !object.Resize(std::stol(arg.substr(space + 1)))) return 3;
  TellParent(kCut);
  return 0;
}

inline int ScribbleRegion(const std::string& name) {
  RawRegionObject object(name);
  if (!object.valid() || !object.Scribble()) return 3;
  TellParent(kScribbled);
  return 0;
}

}  // namespace roles

// Runs a peer process of this binary that does role to the region and
// waits for it; true when it said line and ended well.
inline bool RunPeer(const char* role, const std::string& arg, const char* line) {
  ChildProcess peer;
  if (!peer.Start(role, arg)) return false;
  const bool said = peer.ReadLine() == line;
  return peer.Wait() == 0 && said;
}

}  // namespace lumeno::test
