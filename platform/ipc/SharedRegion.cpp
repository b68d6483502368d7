#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "PrivateFile.h"
#include "platform/ipc.h"

namespace lumeno::platform {

namespace {

constexpr uint32_t kRegionMagic = 0x52534D4C;  // "LMSR"
constexpr uint32_t kRegionVersion = 1;
constexpr size_t kMaxDataBytes = size_t{1} << 30;

// The front of every region. A region whose header is still all zero was
// being created by a process that died before finishing; it is set up anew.
// The reserved bytes once held a mutex; they stay in the layout, unused.
struct RegionHeader {
  uint32_t magic;
  uint32_t version;
  uint64_t dataBytes;
  unsigned char reserved[48];
};
static_assert(sizeof(RegionHeader) == SharedRegion::kHeaderBytes);

// A timed wait polls the kernel lock: first often, then every few ms.
constexpr auto kFirstPoll = std::chrono::milliseconds(1);
constexpr auto kLongestPoll = std::chrono::milliseconds(8);

// Tries attempt() until it gives anything but kTimeout (busy) or timeoutMs
// have passed, sleeping 1 ms, growing to 8 ms, between tries. Neither lock has
// a timed wait to use: the kernel has none for this lock, and the thread
// sanitizer cannot follow the threads' lock through pthread_mutex_clocklock.
template <typename Attempt>
WaitResult PollWithin(uint32_t timeoutMs, Attempt attempt) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  auto pause = std::chrono::duration_cast<std::chrono::nanoseconds>(kFirstPoll);
  for (;;) {
    const WaitResult result = attempt();
    if (result != WaitResult::kTimeout) return result;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return WaitResult::kTimeout;
    const auto sleep = std::min(pause, std::chrono::nanoseconds(deadline - now));
    const timespec ts{static_cast<time_t>(sleep.count() / 1000000000),
                      static_cast<long>(sleep.count() % 1000000000)};
    ::nanosleep(&ts, nullptr);
    pause = std::min(pause * 2, std::chrono::nanoseconds(kLongestPoll));
  }
}

std::string ShmName(std::string_view name) { return "/" + std::string(name); }

int RetryOnInterrupt(int (*call)(int, int), int fd, int operation) {
  int rc;
  do {
    rc = call(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

bool ReadAll(int fd, void* out, size_t bytes, off_t at) {
  auto* p = static_cast<unsigned char*>(out);
  while (bytes > 0) {
    const ssize_t n = ::pread(fd, p, bytes, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // 0: the object ends sooner
    p += n;
    at += n;
    bytes -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const void* in, size_t bytes, off_t at) {
  const auto* p = static_cast<const unsigned char*>(in);
  while (bytes > 0) {
    const ssize_t n = ::pwrite(fd, p, bytes, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    at += n;
    bytes -= static_cast<size_t>(n);
  }
  return true;
}

bool IsAllZero(const void* p, size_t bytes) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < bytes; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

// The magic goes last, so an opener never accepts a header half-written.
bool WriteHeader(int fd, size_t dataBytes) {
  RegionHeader header{};
  header.version = kRegionVersion;
  header.dataBytes = dataBytes;
  if (!WriteAll(fd, &header.version, sizeof header - sizeof header.magic, sizeof header.magic))
    return false;
  const uint32_t magic = kRegionMagic;
  return WriteAll(fd, &magic, sizeof magic, 0);
}

// Sets up or checks the header of the object fd (held under flock), whose
// size is objectBytes; false when the region is refused.
bool SetUpOrCheck(int fd, size_t objectBytes, bool create, size_t* dataBytes, bool* fresh) {
  *fresh = false;
  if (objectBytes < SharedRegion::kHeaderBytes ||
      objectBytes - SharedRegion::kHeaderBytes > kMaxDataBytes)
    return false;
  *dataBytes = objectBytes - SharedRegion::kHeaderBytes;
  RegionHeader header{};
  if (!ReadAll(fd, &header, sizeof header, 0)) return false;
  if (IsAllZero(&header, sizeof header)) {
    *fresh = create && WriteHeader(fd, *dataBytes);
    return *fresh;
  }
  return header.magic == kRegionMagic && header.version == kRegionVersion &&
         header.dataBytes == *dataBytes;
}

struct flock WholeObject(short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 0;  // to the end, however the object grows
  range.l_pid = 0;  // required for open-file-description locks
  return range;
}

}  // namespace

SharedRegion::~SharedRegion() {
  if (fd_ < 0) return;
  if (holder_.load() == ::gettid()) Unlock();
  ::close(fd_);  // drops a kernel lock still held through it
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
  const std::string shmName = ShmName(name);
  const auto openCall = [&shmName](int flags, mode_t mode) {
    return ::shm_open(shmName.c_str(), flags, mode);
  };
  const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
  bool madeHere = false;
  const int fd = create ? CreateOrOpenExisting(openCall, flags, &madeHere) : openCall(flags, 0);
  if (fd < 0) return nullptr;
  if (madeHere) ::fchmod(fd, 0600);  // whatever the umask left
  // Another user may have made the name first, open to everyone, to feed us
  // a table of their own.
  if (!IsPrivateFile(fd, "shared region", shmName)) {
    ::close(fd);
    return nullptr;
  }
  // Every opener sets up or checks the header under this lock, so nobody
  // uses a header that another process is still writing.
  if (RetryOnInterrupt(::flock, fd, LOCK_EX) != 0) {
    ::close(fd);
    return nullptr;
  }
  bool fresh = false;
  bool ok = false;
  size_t regionData = 0;
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    auto bytes = static_cast<size_t>(st.st_size);
    if (bytes == 0 && create &&
        ::ftruncate(fd, static_cast<off_t>(kHeaderBytes + dataBytes)) == 0) {
      bytes = kHeaderBytes + dataBytes;
    }
    ok = SetUpOrCheck(fd, bytes, create, &regionData, &fresh);
  }
  RetryOnInterrupt(::flock, fd, LOCK_UN);
  if (!ok) {
    ::close(fd);
    return nullptr;
  }
  std::unique_ptr<SharedRegion> region(new SharedRegion);
  region->fd_ = fd;
  region->dataBytes_ = regionData;
  if (created != nullptr) *created = fresh;
  return region;
}

bool SharedRegion::Read(size_t offset, void* out, size_t bytes) const {
  if (offset > dataBytes_ || bytes > dataBytes_ - offset) return false;
  return ReadAll(fd_, out, bytes, static_cast<off_t>(kHeaderBytes + offset));
}

bool SharedRegion::Write(size_t offset, const void* in, size_t bytes) {
  if (offset > dataBytes_ || bytes > dataBytes_ - offset) return false;
  // A shrunk object is not grown back by us: what a peer cut off stays off.
  const size_t end = kHeaderBytes + offset + bytes;
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || static_cast<size_t>(st.st_size) < end) return false;
  return WriteAll(fd_, in, bytes, static_cast<off_t>(kHeaderBytes + offset));
}

WaitResult SharedRegion::Lock(uint32_t timeoutMs) {
  const int self = ::gettid();
  if (holder_.load() == self) return WaitResult::kFailed;
  const auto start = std::chrono::steady_clock::now();
  if (timeoutMs == kInfinite) {
    threadLock_.lock();
  } else if (PollWithin(timeoutMs, [this] {
               return threadLock_.try_lock() ? WaitResult::kAcquired : WaitResult::kTimeout;
             }) != WaitResult::kAcquired) {
    return WaitResult::kTimeout;
  }
  uint32_t left = timeoutMs;
  if (timeoutMs != kInfinite) {
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    left = spent.count() >= timeoutMs ? 0 : timeoutMs - static_cast<uint32_t>(spent.count());
  }
  const WaitResult result = LockObject(left);
  if (result != WaitResult::kAcquired) {
    threadLock_.unlock();
    return result;
  }
  holder_.store(self);
  return result;
}

WaitResult SharedRegion::LockObject(uint32_t timeoutMs) {
  struct flock range = WholeObject(F_WRLCK);
  if (timeoutMs == kInfinite) {
    int rc;
    do {
      rc = ::fcntl(fd_, F_OFD_SETLKW, &range);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? WaitResult::kAcquired : WaitResult::kFailed;
  }
  return PollWithin(timeoutMs, [&] {
    if (::fcntl(fd_, F_OFD_SETLK, &range) == 0) return WaitResult::kAcquired;
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return WaitResult::kFailed;
    return WaitResult::kTimeout;
  });
}

bool SharedRegion::Unlock() {
  if (holder_.load() != ::gettid()) return false;
  struct flock range = WholeObject(F_UNLCK);
  if (::fcntl(fd_, F_OFD_SETLK, &range) != 0) return false;
  holder_.store(0);  // before the threads' lock: another thread may take it right after
  threadLock_.unlock();
  return true;
}

}  // namespace lumeno::platform
