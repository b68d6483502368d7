#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/ipc.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace lumeno::platform {

namespace {

constexpr uint32_t kRegionMagic = 0x52534D4C;  // "LMSR"
constexpr uint32_t kRegionVersion = 1;
constexpr size_t kMaxDataBytes = size_t{1} << 30;

// The front of every region. A region whose header is still all zero was
// being created by a process that died before finishing; it is set up anew.
struct RegionHeader {
  uint32_t magic;
  uint32_t version;
  uint64_t dataBytes;
  pthread_mutex_t mutex;
};

// The caller's data starts on a cache line of its own.
constexpr size_t kHeaderBytes = (sizeof(RegionHeader) + 63) / 64 * 64;

std::string ShmName(std::string_view name) { return "/" + std::string(name); }

int RetryOnInterrupt(int (*call)(int, int), int fd, int operation) {
  int rc;
  do {
    rc = call(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// A timed lock of the region's mutex. The thread sanitizer does not watch
// pthread_mutex_clocklock, so it is told of the lock here; otherwise every
// unlock after a timed lock looks to it like the unlock of a free mutex.
int LockBefore(pthread_mutex_t* mutex, const timespec& deadline) {
#if defined(__SANITIZE_THREAD__)
  __tsan_mutex_pre_lock(mutex, __tsan_mutex_try_lock);
#endif
  const int rc = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
#if defined(__SANITIZE_THREAD__)
  const bool locked = rc == 0 || rc == EOWNERDEAD;
  __tsan_mutex_post_lock(mutex, locked ? __tsan_mutex_try_lock : __tsan_mutex_try_lock_failed, 0);
#endif
  return rc;
}

bool InitHeader(RegionHeader* header, size_t dataBytes) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
  bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
            pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
            pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK) == 0 &&
            pthread_mutex_init(&header->mutex, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  if (!ok) return false;
  header->version = kRegionVersion;
  header->dataBytes = dataBytes;
  __atomic_store_n(&header->magic, kRegionMagic, __ATOMIC_RELEASE);
  return true;
}

bool IsAllZero(const void* p, size_t bytes) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < bytes; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

RegionHeader* HeaderOf(void* mapping) { return static_cast<RegionHeader*>(mapping); }

}  // namespace

SharedRegion::~SharedRegion() {
  if (mapping_ == nullptr) return;
  // The kernel marks a dead holder's mutex only while the mutex is still
  // mapped in the holder's process; unmapping it held would leave it locked
  // for good.
  if (holder_.load() == ::gettid()) Unlock();
  if (holder_.load() != 0) return;
  ::munmap(mapping_, mappingBytes_);
}

std::unique_ptr<SharedRegion> SharedRegion::OpenOrCreate(std::string_view name, size_t dataBytes,
                                                         bool* created) {
  return OpenImpl(name, dataBytes, true, created);
}

std::unique_ptr<SharedRegion> SharedRegion::Open(std::string_view name) {
  return OpenImpl(name, 0, false, nullptr);
}

bool SharedRegion::Remove(std::string_view name) {
  return IsValidObjectName(name) && ::shm_unlink(ShmName(name).c_str()) == 0;
}

std::unique_ptr<SharedRegion> SharedRegion::OpenImpl(std::string_view name, size_t dataBytes,
                                                     bool create, bool* created) {
  if (created != nullptr) *created = false;
  if (!IsValidObjectName(name) || dataBytes > kMaxDataBytes) return nullptr;
  const int fd =
      ::shm_open(ShmName(name).c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
  if (fd < 0) return nullptr;
  // Every opener sets up or checks the header under this lock, so nobody
  // maps a header that another process is still writing.
  if (RetryOnInterrupt(::flock, fd, LOCK_EX) != 0) {
    ::close(fd);
    return nullptr;
  }
  std::unique_ptr<SharedRegion> region(new SharedRegion);
  bool fresh = false;
  bool ok = false;
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    size_t bytes = static_cast<size_t>(st.st_size);
    if (bytes == 0 && create &&
        ::ftruncate(fd, static_cast<off_t>(kHeaderBytes + dataBytes)) == 0) {
      bytes = kHeaderBytes + dataBytes;
    }
    if (bytes >= kHeaderBytes && bytes - kHeaderBytes <= kMaxDataBytes) {
      void* mapping = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (mapping != MAP_FAILED) {
        region->mapping_ = mapping;
        region->mappingBytes_ = bytes;
        RegionHeader* header = HeaderOf(mapping);
        if (IsAllZero(header, sizeof(RegionHeader))) {
          fresh = create && InitHeader(header, bytes - kHeaderBytes);
          ok = fresh;
        } else {
          ok = header->magic == kRegionMagic && header->version == kRegionVersion &&
               header->dataBytes == bytes - kHeaderBytes;
        }
      }
    }
  }
  RetryOnInterrupt(::flock, fd, LOCK_UN);
  ::close(fd);  // the mapping stays valid
  if (!ok) return nullptr;
  region->data_ = static_cast<unsigned char*>(region->mapping_) + kHeaderBytes;
  region->dataBytes_ = region->mappingBytes_ - kHeaderBytes;
  if (created != nullptr) *created = fresh;
  return region;
}

WaitResult SharedRegion::Lock(uint32_t timeoutMs) {
  pthread_mutex_t* mutex = &HeaderOf(mapping_)->mutex;
  int rc;
  if (timeoutMs == kInfinite) {
    rc = pthread_mutex_lock(mutex);
  } else if (timeoutMs == 0) {
    rc = pthread_mutex_trylock(mutex);
    if (rc == EBUSY) rc = ETIMEDOUT;
  } else {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
    rc = LockBefore(mutex, deadline);
  }
  switch (rc) {
    case 0:
      holder_.store(::gettid());
      return WaitResult::kAcquired;
    case EOWNERDEAD:
      // The holder died: take over and make the mutex usable again; the
      // caller learns that the data may be half-written.
      if (pthread_mutex_consistent(mutex) == 0) {
        holder_.store(::gettid());
        return WaitResult::kAbandoned;
      }
      pthread_mutex_unlock(mutex);
      return WaitResult::kFailed;
    case ETIMEDOUT:
      return WaitResult::kTimeout;
    default:
      return WaitResult::kFailed;
  }
}

bool SharedRegion::Unlock() {
  if (holder_.load() != ::gettid()) return false;
  holder_.store(0);  // before unlocking: another thread may take it right after
  if (pthread_mutex_unlock(&HeaderOf(mapping_)->mutex) == 0) return true;
  holder_.store(::gettid());
  return false;
}

}  // namespace lumeno::platform
