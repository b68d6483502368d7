#include "VirtualPenBridge.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <utility>

#include "platform/ipc.h"
#include "platform/system.h"

namespace lumeno::tracking {
namespace {

constexpr int64_t kNearSquared = 100;  // a spot this close (squared, exclusive) continues a slot
constexpr int64_t kNearAxis = 10;      // no closer on one axis: cannot be near
constexpr int32_t kMaxMisses = 5;      // a slot missed more often is released
constexpr WPARAM kContactBit = WPARAM{1} << 31;
constexpr int kSlotShift = 24;

void Log(const char* what, const std::string& name) {
  char line[320];
  std::snprintf(line, sizeof line, "virtual pen: %s (%s)\n", what, name.c_str());
  platform::DebugOutput(line);
}

uint32_t LoadLe32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void StoreLe32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

bool Holds(platform::WaitResult result) {
  // A holder that died released the lock and may have left the table
  // half-written; it is only read and every field is checked.
  return result == platform::WaitResult::kAcquired;
}

}  // namespace

std::string VirtualPenRegionName() {
  return std::string(kVirtualPenRegionBase) + "-" + std::to_string(::geteuid());
}

WPARAM VirtualPenWParam(int32_t slot, bool contact) {
  const WPARAM slotBits = (static_cast<WPARAM>(slot) & 0x7F) << kSlotShift;
  return (contact ? kContactBit : 0) | slotBits;
}

LPARAM VirtualPenLParam(POINT screenPoint) {
  const uint32_t packed = (static_cast<uint32_t>(screenPoint.y) & 0xFFFFu) << 16 |
                          (static_cast<uint32_t>(screenPoint.x) & 0xFFFFu);
  return static_cast<LPARAM>(packed);
}

CVirtualPenBridge::CVirtualPenBridge(IPeerPoster* poster, std::string regionName,
                                     std::chrono::milliseconds pollInterval, uint32_t regionWaitMs)
    : poster_(poster), pollInterval_(pollInterval), regionWaitMs_(regionWaitMs) {
  OpenRegion(regionName);
  try {
    poller_ = std::thread(&CVirtualPenBridge::PollUntilStopped, this);
  } catch (const std::system_error&) {
    Log("no polling thread: the peer table is never read", regionName);
  }
  if (poster_ == nullptr) return;
  try {
    sender_ = std::thread(&CVirtualPenBridge::SendUntilStopped, this);
  } catch (const std::system_error&) {
    Log("no sending thread: the peers get nothing", regionName);
  }
}

CVirtualPenBridge::~CVirtualPenBridge() {
  {
    const std::lock_guard<std::mutex> locked(stopLock_);
    stopping_ = true;
  }
  stopWake_.notify_all();
  senderStopping_.store(true);
  senderWake_.fetch_add(1, std::memory_order_release);
  senderWake_.notify_all();
  if (sender_.joinable()) sender_.join();
  if (poller_.joinable()) poller_.join();
}

// The region's own lock stands for the named mutex that guards the table
// across processes.
void CVirtualPenBridge::OpenRegion(const std::string& name) {
  bool created = false;
  region_ = platform::SharedRegion::OpenOrCreate(name, kVirtualPenRegionBytes, &created);
  if (!region_) {
    Log("the peer table cannot be opened or made", name);
    return;
  }
  if (region_->DataBytes() != kVirtualPenRegionBytes) {
    // Made by someone else with another size: neither our reads nor the
    // peers' writes could be trusted to mean the same.
    Log("the peer table has the wrong size and is not used", name);
    region_.reset();
    return;
  }
  if (created) SetUpCreatedRegion();
}

void CVirtualPenBridge::SetUpCreatedRegion() {
  if (!Holds(region_->Lock(regionWaitMs_))) return;
  unsigned char front[kVirtualPenEntriesOffset];
  StoreLe32(front + kVirtualPenSizeOffset, static_cast<uint32_t>(kVirtualPenRegionBytes));
  StoreLe32(front + kVirtualPenCountOffset, 0);
  region_->Write(0, front, sizeof front);
  region_->Unlock();
}

void CVirtualPenBridge::RefreshPeers() {
  const std::lock_guard<std::mutex> refreshing(refreshLock_);
  int32_t count = 0;
  if (region_) {
    const platform::WaitResult result = region_->Lock(regionWaitMs_);
    if (result == platform::WaitResult::kTimeout) return;  // a slow peer is no reason to drop all
    if (Holds(result)) {
      count = StagePeerTable();
      region_->Unlock();
    }
  }
  const std::lock_guard<std::mutex> locked(peersLock_);
  std::copy_n(staged_.begin(), count, peers_.begin());
  peerCount_ = count;
  anyPeers_.store(count > 0, std::memory_order_relaxed);
  tableSerial_.fetch_add(1, std::memory_order_release);
}

// Caller holds refreshLock_ and the region's lock. The table is copied out
// of the object, never mapped: a peer that shrinks it costs a poll, not
// the process.
int32_t CVirtualPenBridge::StagePeerTable() {
  unsigned char front[kVirtualPenEntriesOffset];
  unsigned char entries[kMaxVirtualPenPeers * kVirtualPenEntryBytes];
  if (!region_->Read(0, front, sizeof front)) return TableCutShort();
  if (LoadLe32(front + kVirtualPenSizeOffset) != kVirtualPenRegionBytes) return 0;
  const auto count = static_cast<int32_t>(LoadLe32(front + kVirtualPenCountOffset));
  const int32_t n = std::clamp(count, 0, kMaxVirtualPenPeers);
  const size_t bytes = static_cast<size_t>(n) * kVirtualPenEntryBytes;
  if (!region_->Read(kVirtualPenEntriesOffset, entries, bytes)) return TableCutShort();
  tableCutShort_ = false;
  const unsigned char* entry = entries;
  for (int32_t i = 0; i < n; ++i, entry += kVirtualPenEntryBytes) {
    staged_[static_cast<size_t>(i)] = TPeer{LoadLe32(entry), LoadLe32(entry + 4)};
  }
  return n;
}

int32_t CVirtualPenBridge::TableCutShort() {
  if (!tableCutShort_)
    platform::DebugOutput(
        "virtual pen: the peer table was cut short; no peers until it is whole\n");
  tableCutShort_ = true;
  return 0;
}

int32_t CVirtualPenBridge::PeerCount() const {
  const std::lock_guard<std::mutex> locked(peersLock_);
  return peerCount_;
}

void CVirtualPenBridge::PollUntilStopped() {
  std::unique_lock<std::mutex> locked(stopLock_);
  while (!stopping_) {
    locked.unlock();
    RefreshPeers();
    locked.lock();
    stopWake_.wait_for(locked, pollInterval_, [this] { return stopping_; });
  }
}

void CVirtualPenBridge::BeginFrame() {
  staging_.count = 0;
  for (TSlot& slot : slots_) {
    if (slot.active) slot.updated = false;
  }
}

// The active slot nearest to point, closer than 10 pixels; on equal
// distances the lower index. -1 when there is none.
int32_t CVirtualPenBridge::NearestSlot(POINT point) const {
  int32_t nearest = -1;
  int64_t nearestSquared = kNearSquared;
  for (int32_t i = 0; i < kVirtualPenSlots; ++i) {
    const TSlot& slot = slots_[static_cast<size_t>(i)];
    if (!slot.active) continue;
    // Far points are ruled out per axis first, so the squares cannot overflow.
    const int64_t dx = int64_t{slot.x} - point.x;
    const int64_t dy = int64_t{slot.y} - point.y;
    if (dx <= -kNearAxis || dx >= kNearAxis || dy <= -kNearAxis || dy >= kNearAxis) continue;
    const int64_t squared = dx * dx + dy * dy;
    if (squared < nearestSquared) {
      nearest = i;
      nearestSquared = squared;
    }
  }
  return nearest;
}

int32_t CVirtualPenBridge::FirstFreeSlot() const {
  for (int32_t i = 0; i < kVirtualPenSlots; ++i) {
    if (!slots_[static_cast<size_t>(i)].active) return i;
  }
  return -1;
}

void CVirtualPenBridge::AddSpot(POINT screenPoint) {
  int32_t index = NearestSlot(screenPoint);
  if (index >= 0) {
    if (slots_[static_cast<size_t>(index)].updated) return;  // claimed by an earlier spot
  } else {
    index = FirstFreeSlot();
    if (index < 0) return;  // every slot is in use
    TSlot& fresh = slots_[static_cast<size_t>(index)];
    fresh.active = true;
    fresh.misses = 0;
  }
  TSlot& slot = slots_[static_cast<size_t>(index)];
  slot.x = screenPoint.x;
  slot.y = screenPoint.y;
  slot.updated = true;
  StagePost(index, true);
}

void CVirtualPenBridge::EndFrame() {
  for (int32_t i = 0; i < kVirtualPenSlots; ++i) {
    TSlot& slot = slots_[static_cast<size_t>(i)];
    if (!slot.active || slot.updated) continue;
    // Counted since activation, not since the last update: a spot that keeps
    // dropping out is released after its sixth gap even while present.
    if (++slot.misses > kMaxMisses) {
      slot.active = false;
      StagePost(i, false);
    }
  }
  HandOverFrame();
}

void CVirtualPenBridge::StagePost(int32_t index, bool contact) {
  if (poster_ == nullptr || staging_.count >= staging_.posts.size()) return;
  const TSlot& slot = slots_[static_cast<size_t>(index)];
  staging_.posts[staging_.count++] =
      TPost{VirtualPenWParam(index, contact), VirtualPenLParam(POINT{slot.x, slot.y})};
}

// The tracker thread's only contact with the sending thread: a copy into a
// free place of the ring and two atomic stores. A full ring drops this frame
// rather than overwrite one the sending thread may be reading. Without peers
// there is nobody to wake.
void CVirtualPenBridge::HandOverFrame() {
  if (staging_.count == 0 || !anyPeers_.load(std::memory_order_relaxed)) return;
  const uint32_t frame = handedOver_.load(std::memory_order_relaxed);
  if (frame - sentFrames_.load(std::memory_order_acquire) >= kQueuedFrames) {
    droppedFrames_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  ring_[frame % kQueuedFrames] = staging_;
  handedOver_.store(frame + 1, std::memory_order_release);
  senderWake_.fetch_add(1, std::memory_order_release);
  senderWake_.notify_one();
}

// Below the tracker and the user interface: a table full of peers that never
// read keeps this thread busy, and it must not take their time.
void CVirtualPenBridge::SendUntilStopped() {
  platform::SetCurrentThreadPriority(platform::ThreadPriority::kBelowNormal);
  for (;;) {
    const uint32_t seen = senderWake_.load(std::memory_order_acquire);
    const uint32_t handed = handedOver_.load(std::memory_order_acquire);
    uint32_t sent = sentFrames_.load(std::memory_order_relaxed);
    while (sent != handed && !senderStopping_.load(std::memory_order_relaxed)) {
      TakeNewPeerTable();
      SendFrame(ring_[sent % kQueuedFrames]);
      MarkSent(++sent);
    }
    if (senderStopping_.load()) return;
    senderWake_.wait(seen, std::memory_order_acquire);
  }
}

// A new copy of the table is taken before the next frame; the peers found
// gone are tried again from then on.
void CVirtualPenBridge::TakeNewPeerTable() {
  if (tableSerial_.load(std::memory_order_acquire) == sendingSerial_) return;
  {
    const std::lock_guard<std::mutex> locked(peersLock_);
    std::copy_n(peers_.begin(), peerCount_, sending_.begin());
    sendingCount_ = peerCount_;
    sendingSerial_ = tableSerial_.load(std::memory_order_relaxed);
  }
  gone_.fill(false);
}

// Every post to every peer in table order, so that each peer receives its
// messages in the order of the frame. A peer that cannot take one more
// loses the rest of the frame; one that is gone is skipped.
void CVirtualPenBridge::SendFrame(const TFramePosts& frame) {
  if (++sendingFrame_ == 0) {
    fullInFrame_.fill(0);
    sendingFrame_ = 1;
  }
  uint64_t dropped = 0;
  for (uint32_t p = 0; p < frame.count; ++p) {
    for (int32_t i = 0; i < sendingCount_; ++i) {
      const auto peer = static_cast<size_t>(i);
      if (gone_[peer] || fullInFrame_[peer] == sendingFrame_) {
        ++dropped;
        continue;
      }
      const EPeerPost result = PostTo(sending_[peer], frame.posts[p]);
      if (result == EPeerPost::kSent) continue;
      ++dropped;
      if (result == EPeerPost::kGone) {
        gone_[peer] = true;
      } else {
        fullInFrame_[peer] = sendingFrame_;
      }
    }
  }
  if (dropped != 0) droppedPosts_.fetch_add(dropped, std::memory_order_relaxed);
}

EPeerPost CVirtualPenBridge::PostTo(const TPeer& peer, const TPost& post) {
  if (peer.window != 0) return poster_->PostToWindow(peer.window, post.wParam, post.lParam);
  return poster_->PostToThread(peer.threadId, post.wParam, post.lParam);
}

// Seen by WaitUntilSent either through its own load of sentFrames_ or
// through the notification: both sides use sequentially consistent order.
void CVirtualPenBridge::MarkSent(uint32_t frames) {
  sentFrames_.store(frames);
  if (sentWaiters_.load() == 0) return;
  { const std::lock_guard<std::mutex> locked(sentLock_); }
  sentWake_.notify_all();
}

bool CVirtualPenBridge::WaitUntilSent(std::chrono::milliseconds limit) {
  const uint32_t target = handedOver_.load(std::memory_order_acquire);
  auto done = [this, target] { return static_cast<int32_t>(sentFrames_.load() - target) >= 0; };
  if (!sender_.joinable()) return done();
  sentWaiters_.fetch_add(1);
  std::unique_lock<std::mutex> locked(sentLock_);
  const bool sent = sentWake_.wait_for(locked, limit, done);
  locked.unlock();
  sentWaiters_.fetch_sub(1);
  return sent;
}

}  // namespace lumeno::tracking
