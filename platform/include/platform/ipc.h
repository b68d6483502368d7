// Cross-process objects: the single-instance lock, and named shared memory
// with a mutex inside that a process may die holding.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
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
  // never written.
  InstanceState Acquire(std::string_view name, const std::string& directory = std::string());
  void Release();
  bool IsHeld() const { return fd_ >= 0; }

  // The file Acquire(name, directory) locks.
  static std::string LockFilePath(std::string_view name,
                                  const std::string& directory = std::string());

 private:
  int fd_ = -1;
};

// Results of waiting for the region's mutex, after WaitForSingleObject.
enum class WaitResult {
  kAcquired,   // the caller now holds the mutex
  kAbandoned,  // the caller holds it; its last holder died holding it, so the data may be
               // half-written
  kTimeout,    // not acquired
  kFailed,     // not acquired; the mutex is unusable
};

// A named POSIX shared-memory object (mode 0600) that several processes map.
// It starts with a header of our own that holds a process-shared robust
// mutex; Data() is the caller's part after it, zero-filled when created.
// Contents written by other processes are outside input: check them.
class LUMENO_PLATFORM_API SharedRegion {
 public:
  static constexpr uint32_t kInfinite = 0xFFFFFFFF;

  // Releases the mutex when the calling thread holds it through this object,
  // then unmaps. While another thread holds it through this object the
  // mapping is kept, so that thread's death still marks the mutex abandoned.
  ~SharedRegion();
  SharedRegion(const SharedRegion&) = delete;
  SharedRegion& operator=(const SharedRegion&) = delete;

  // Opens the region, creating it with dataBytes of data when it does not
  // exist. An existing region keeps its own size (compare DataBytes()).
  // created (optional) tells which happened. nullptr when the name is not
  // valid, the system refuses, or the object is not such a region.
  static std::unique_ptr<SharedRegion> OpenOrCreate(std::string_view name, size_t dataBytes,
                                                    bool* created = nullptr);
  // Opens an existing region only.
  static std::unique_ptr<SharedRegion> Open(std::string_view name);
  // Removes the name; processes that have it mapped keep their mapping.
  static bool Remove(std::string_view name);

  void* Data() { return data_; }
  const void* Data() const { return data_; }
  size_t DataBytes() const { return dataBytes_; }

  // Waits up to timeoutMs (kInfinite: without limit) for the mutex. The mutex
  // is not recursive: a holder that waits again gets kFailed at once.
  WaitResult Lock(uint32_t timeoutMs = kInfinite);
  // Releases the mutex the calling thread took through this object; false
  // otherwise.
  bool Unlock();

 private:
  SharedRegion() = default;
  static std::unique_ptr<SharedRegion> OpenImpl(std::string_view name, size_t dataBytes,
                                                bool create, bool* created);

  void* mapping_ = nullptr;
  size_t mappingBytes_ = 0;
  void* data_ = nullptr;
  size_t dataBytes_ = 0;
  std::atomic<int> holder_{0};  // thread id holding the mutex through this object, 0 when none
};

}  // namespace lumeno::platform
