// The tool-name channel's regions on SharedRegion (platform/ipc): one named
// shared-memory object per user and region number, with a small header of
// its own in front of the block. Layout: docs/companion-app.md.
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/ipc.h"
#include "platform/smr.h"
#include "platform/system.h"

namespace lumeno::platform {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the region's layout is little-endian; store it byte by byte on this machine");

constexpr uint32_t kChannelMagic = 0x434E544C;  // "LTNC" in memory
constexpr uint32_t kLayoutVersion = 1;
constexpr int32_t kCapacity = 4096;
constexpr char kDefaultPrefix[] = "LumenoBoardApp";
constexpr char kPrefixVariable[] = "LUMENO_SMR_PREFIX";

// Short waits: a writer holds the mutex for one copy of at most kCapacity
// bytes. A reader that times out sees nothing new and tries again next frame.
constexpr uint32_t kReadWaitMs = 2;
constexpr uint32_t kWriteWaitMs = 100;
constexpr uint32_t kInitWaitMs = 1000;

// Everything is written under the region's lock. Another process may still
// change it at any time, so the header is copied out once and checked.
struct ChannelHeader {
  uint32_t magic;
  uint32_t version;
  uint32_t capacity;
  uint32_t sequence;  // bumped by every write; 0 only before the first
  int32_t writerPid;
  int32_t blockBytes;
};
static_assert(sizeof(ChannelHeader) == 24);
constexpr size_t kRegionDataBytes = sizeof(ChannelHeader) + kCapacity;

struct OpenRegion {
  int refs = 0;
  std::unique_ptr<SharedRegion> shm;
  uint32_t consumedSequence = 0;   // the last write this process took as an event
  uint32_t describedSequence = 0;  // the block SMR_ReadDataBlockInfo last described
  bool described = false;
};

std::mutex& RegionsMutex() {
  static std::mutex mutex;
  return mutex;
}

// Guarded by RegionsMutex().
std::map<int, OpenRegion>& Regions() {
  static std::map<int, OpenRegion> regions;
  return regions;
}

OpenRegion* Lookup(int region) {
  auto it = Regions().find(region);
  return it != Regions().end() ? &it->second : nullptr;
}

bool IsOurLayout(const ChannelHeader& h) {
  return h.magic == kChannelMagic && h.version == kLayoutVersion &&
         h.capacity == static_cast<uint32_t>(kCapacity);
}

// The header as it stands, when the object still holds one of our layout.
bool ReadHeader(const SharedRegion& shm, ChannelHeader* header) {
  return shm.Read(0, header, sizeof *header) && IsOurLayout(*header);
}

// The block's size when it is one the region can hold, else -1.
int32_t CheckedBlockBytes(const ChannelHeader& h) {
  return h.blockBytes >= 0 && h.blockBytes <= kCapacity ? h.blockBytes : -1;
}

// Holds the region's lock for one scope. A half-written block left by a
// holder that died is at worst one wrong text: the header is checked on
// every use.
class RegionLock {
 public:
  RegionLock(SharedRegion& shm, uint32_t timeoutMs) : shm_(shm) {
    const WaitResult r = shm_.Lock(timeoutMs);
    held_ = r == WaitResult::kAcquired;
    timedOut_ = r == WaitResult::kTimeout;
  }
  ~RegionLock() {
    if (held_) shm_.Unlock();
  }
  RegionLock(const RegionLock&) = delete;
  RegionLock& operator=(const RegionLock&) = delete;
  bool held() const { return held_; }
  bool timedOut() const { return timedOut_; }

 private:
  SharedRegion& shm_;
  bool held_ = false;
  bool timedOut_ = false;
};

std::string RegionName(int region) {
  const char* prefix = std::getenv(kPrefixVariable);
  if (prefix == nullptr || *prefix == '\0') prefix = kDefaultPrefix;
  return std::string(prefix) + "-" + std::to_string(::geteuid()) + "-" + std::to_string(region);
}

bool IsAllZero(const ChannelHeader& h) {
  return h.magic == 0 && h.version == 0 && h.capacity == 0 && h.sequence == 0 && h.writerPid == 0 &&
         h.blockBytes == 0;
}

// Sets up a region nobody has set up yet (just created, or its creator died
// first) and checks that it is ours.
bool PrepareRegion(SharedRegion& shm, const std::string& name) {
  if (shm.DataBytes() != kRegionDataBytes) {
    DebugOutput(("smr: region " + name + " has the wrong size\n").c_str());
    return false;
  }
  RegionLock lock(shm, kInitWaitMs);
  if (!lock.held()) {
    DebugOutput(("smr: region " + name + " stays locked\n").c_str());
    return false;
  }
  ChannelHeader header{};
  if (!shm.Read(0, &header, sizeof header)) return false;
  if (IsAllZero(header)) {
    header.magic = kChannelMagic;
    header.version = kLayoutVersion;
    header.capacity = static_cast<uint32_t>(kCapacity);
    if (!shm.Write(0, &header, sizeof header)) return false;
  }
  if (!IsOurLayout(header)) {
    DebugOutput(("smr: region " + name + " has another layout\n").c_str());
    return false;
  }
  return true;
}

void PutText(void* out, int outBytes, long long value) {
  if (out == nullptr || outBytes <= 0) return;
  std::snprintf(static_cast<char*>(out), static_cast<size_t>(outBytes), "%lld", value);
}

void ClearText(void* out, int outBytes) {
  if (out != nullptr && outBytes > 0) static_cast<char*>(out)[0] = '\0';
}

}  // namespace
}  // namespace lumeno::platform

using lumeno::platform::ChannelHeader;
using lumeno::platform::OpenRegion;
using lumeno::platform::RegionLock;
namespace p = lumeno::platform;

extern "C" {

int SMR_Init(int region) {
  if (region < 0) return 0;
  std::lock_guard lock(p::RegionsMutex());
  if (OpenRegion* open = p::Lookup(region)) {
    ++open->refs;
    return 1;
  }
  const std::string name = p::RegionName(region);
  auto shm = p::SharedRegion::OpenOrCreate(name, p::kRegionDataBytes);
  if (!shm) {
    p::DebugOutput(("smr: cannot open region " + name + "\n").c_str());
    return 0;
  }
  if (!p::PrepareRegion(*shm, name)) return 0;
  OpenRegion& open = p::Regions()[region];
  open.refs = 1;
  open.shm = std::move(shm);
  // A block written before this process came counts as one new write, so
  // the application's current tool is read at once.
  open.consumedSequence = 0;
  open.described = false;
  return 1;
}

void SMR_Uninit(int region) {
  std::lock_guard lock(p::RegionsMutex());
  OpenRegion* open = p::Lookup(region);
  if (open == nullptr) return;
  if (--open->refs == 0) p::Regions().erase(region);
}

int SMR_WaitForWriteEvent(int region) {
  std::lock_guard lock(p::RegionsMutex());
  OpenRegion* open = p::Lookup(region);
  if (open == nullptr) return -1;
  RegionLock held(*open->shm, p::kReadWaitMs);
  if (!held.held()) return held.timedOut() ? 1 : -1;
  ChannelHeader header{};
  if (!p::ReadHeader(*open->shm, &header)) return -1;
  const uint32_t sequence = header.sequence;
  if (sequence == open->consumedSequence) return 1;
  open->consumedSequence = sequence;
  return 0;
}

int SMR_ReadDataBlockInfo(void* info, int infoBytes, void* extra, int extraBytes) {
  p::ClearText(info, infoBytes);
  p::ClearText(extra, extraBytes);
  std::lock_guard lock(p::RegionsMutex());
  OpenRegion* open = p::Lookup(0);
  if (open == nullptr) return 0;
  open->described = false;
  RegionLock held(*open->shm, p::kReadWaitMs);
  if (!held.held()) return 0;
  ChannelHeader header{};
  if (!p::ReadHeader(*open->shm, &header)) return 0;
  const int32_t bytes = p::CheckedBlockBytes(header);
  if (bytes < 0) return 0;
  const uint32_t sequence = header.sequence;
  p::PutText(info, infoBytes, header.writerPid);
  p::PutText(extra, extraBytes, sequence);
  // The block described here is the one the caller reads next: its write
  // is consumed, and SMR_Read refuses a block that replaced it meanwhile.
  open->consumedSequence = sequence;
  open->describedSequence = sequence;
  open->described = true;
  return bytes;
}

int SMR_Read(int region, int offset, void* buffer, int bytes, int flags, int reserved) {
  if (flags != 0 || reserved != 0 || offset < 0 || bytes <= 0 || buffer == nullptr) return 0;
  std::lock_guard lock(p::RegionsMutex());
  OpenRegion* open = p::Lookup(region);
  if (open == nullptr) return 0;
  RegionLock held(*open->shm, p::kReadWaitMs);
  if (!held.held()) return 0;
  ChannelHeader header{};
  if (!p::ReadHeader(*open->shm, &header)) return 0;
  if (open->described && header.sequence != open->describedSequence) return 0;
  const int32_t blockBytes = p::CheckedBlockBytes(header);
  if (blockBytes < 0 || offset >= blockBytes) return 0;
  const int copied = std::min(bytes, blockBytes - offset);
  const size_t from = sizeof(ChannelHeader) + static_cast<size_t>(offset);
  return open->shm->Read(from, buffer, static_cast<size_t>(copied)) ? copied : 0;
}

int SMR_Write(int region, const void* data, int bytes) {
  if (bytes < 0 || bytes > p::kCapacity || (bytes > 0 && data == nullptr)) return 0;
  std::lock_guard lock(p::RegionsMutex());
  OpenRegion* open = p::Lookup(region);
  if (open == nullptr) return 0;
  RegionLock held(*open->shm, p::kWriteWaitMs);
  if (!held.held()) return 0;
  ChannelHeader header{};
  if (!p::ReadHeader(*open->shm, &header)) return 0;
  if (bytes > 0 && !open->shm->Write(sizeof header, data, static_cast<size_t>(bytes))) return 0;
  header.blockBytes = bytes;
  header.writerPid = static_cast<int32_t>(::getpid());
  header.sequence += 1;
  if (header.sequence == 0) header.sequence = 1;  // 0 stays "never written"
  return open->shm->Write(0, &header, sizeof header) ? 1 : 0;
}

}  // extern "C"
