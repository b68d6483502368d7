// Cross-process objects: the single-instance lock, and named shared memory
// with a lock that a process may die holding.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/export.h"

namespace lumeno::platform {

// Whether a name can name a lock file or a shared-memory object: one path
// component (no "/", not "." or ".."), no NUL, 1 to kMaxObjectNameBytes bytes.
constexpr size_t kMaxObjectNameBytes = 200;
LUMENO_PLATFORM_API bool IsValidObjectName(std::string_view name);

enum class InstanceState {
  kFirst,      // this process holds the instance
  kRunning,    // another holder has it; this process holds nothing
  kUnchecked,  // the lock could not be made (bad name, folder missing); nothing is held
};

// An exclusive flock on "<directory>/<name>.lock", held until the object is
// destroyed or the process ends, however it ends. The file descriptor is not
// inherited by programs the process starts.
class LUMENO_PLATFORM_API InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock();  // releases
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // One attempt, never waits. directory empty: RuntimeDirectory(). A held
  // lock is released first. The file is created (mode 0600) when missing and
  // never written. An existing file is used only when it is a regular file
  // of this user without group or other permissions, not reached through a
  // symbolic link; anything else gives kUnchecked and a trace line.
  InstanceState Acquire(std::string_view name, const std::string& directory = std::string());
  void Release();
  bool IsHeld() const { return fd_ >= 0; }

  // The file Acquire(name, directory) locks.
  static std::string LockFilePath(std::string_view name,
                                  const std::string& directory = std::string());

 private:
  int fd_ = -1;
};

// Results of waiting for the region's lock, after WaitForSingleObject.
enum class WaitResult {
  kAcquired,  // the caller now holds the lock
  kTimeout,   // not acquired
  kFailed,    // not acquired; the lock is unusable, or the caller holds it already
};

// A named POSIX shared-memory object of this user (mode 0600) that several
// processes open. It starts with a 64-byte header of our own; the caller's
// data follows, zero-filled when created. Other processes may write, shrink
// or grow the object at any time: the data is only copied in and out with
// Read and Write, never mapped, so a peer cannot crash this process through
// it, and everything read is outside input to check.
//
// The lock is an open-file-description write lock (F_OFD_SETLKW) over the
// whole object, held by the kernel: a holder that dies releases it, and no
// byte a peer writes can break it. The kernel cannot tell that a holder died,
// so the next taker simply acquires the lock; data a holder left half-written
// is one more reason to check what is read.
class LUMENO_PLATFORM_API SharedRegion {
 public:
  static constexpr uint32_t kInfinite = 0xFFFFFFFF;
  static constexpr size_t kHeaderBytes = 64;  // the data's offset in the object

  // Releases the lock when the calling thread holds it through this object.
  // No other thread may hold it through this object any more.
  ~SharedRegion();
  SharedRegion(const SharedRegion&) = delete;
  SharedRegion& operator=(const SharedRegion&) = delete;

  // Opens the region, creating it with dataBytes of data when it does not
  // exist. An existing region keeps its own size (compare DataBytes()).
  // created (optional) tells which happened. nullptr when the name is not
  // valid, the system refuses, the object is not such a region, or it is not
  // private to this user (another owner, or any group or other permission:
  // said in a trace line).
  static std::unique_ptr<SharedRegion> OpenOrCreate(std::string_view name, size_t dataBytes,
                                                    bool* created = nullptr);
  // Opens an existing region only.
  static std::unique_ptr<SharedRegion> Open(std::string_view name);
  // Removes the name; processes that have the region open keep it.
  static bool Remove(std::string_view name);

  // The data's size when the region was opened.
  size_t DataBytes() const { return dataBytes_; }

  // Copy bytes of the data from (or to) offset. False, with nothing written
  // to the object, when the range is outside DataBytes() or the object no
  // longer holds it (a peer shrank it), or the system refuses; a failed Read
  // may have filled part of out.
  bool Read(size_t offset, void* out, size_t bytes) const;
  bool Write(size_t offset, const void* in, size_t bytes);

  // Waits up to timeoutMs (kInfinite: without limit) for the lock. The lock
  // is exclusive between threads as well and not recursive: a holder that
  // waits again gets kFailed at once.
  WaitResult Lock(uint32_t timeoutMs = kInfinite);
  // Releases the lock the calling thread took through this object; false
  // otherwise.
  bool Unlock();

 private:
  SharedRegion() = default;
  static std::unique_ptr<SharedRegion> OpenImpl(std::string_view name, size_t dataBytes,
                                                bool create, bool* created);
  WaitResult LockObject(uint32_t timeoutMs);

  int fd_ = -1;
  size_t dataBytes_ = 0;
  std::mutex threadLock_;       // the kernel lock is the object's, shared by our threads
  std::atomic<int> holder_{0};  // thread id holding the lock through this object, 0 when none
};

}  // namespace lumeno::platform
