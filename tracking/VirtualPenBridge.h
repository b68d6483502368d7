// The virtual-pen bridge: hands every spot of every frame to peer programs
// that entered themselves in a shared table. Up to ten spots are followed from
// frame to frame by proximity, so a peer sees each one as a pen with a stable
// slot number that touches, moves and lifts. The table layout and what a peer
// receives are described for peer authors in docs/virtual-pen.md.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "TrackerBridges.h"
#include "VirtualPenPorts.h"
#include "platform/messages.h"
#include "platform/types.h"

namespace lumeno::platform {
class SharedRegion;
}

namespace lumeno::tracking {

// The shared table, and the channel the peers' messages are named after:
// the base name, "-" and the effective user id, so that every user of the
// machine has a table of their own.
inline constexpr char kVirtualPenRegionBase[] =
    "LumenoVirtualPen_3F3311C0-0ABF-495a-8390-2B6A4E34AAB7";
std::string VirtualPenRegionName();

// The table's data, little-endian: the size word (kVirtualPenRegionBytes,
// written by whoever creates the region), the peer count (int32, kept by the
// peers), then kMaxVirtualPenPeers entries of window (uint32, 0 for none) and
// thread id (uint32). The last 8 bytes are unused.
inline constexpr size_t kVirtualPenRegionBytes = 8208;
inline constexpr size_t kVirtualPenSizeOffset = 0;
inline constexpr size_t kVirtualPenCountOffset = 4;
inline constexpr size_t kVirtualPenEntriesOffset = 8;
inline constexpr size_t kVirtualPenEntryBytes = 8;
inline constexpr int32_t kMaxVirtualPenPeers = 1024;
static_assert(kVirtualPenEntriesOffset + kMaxVirtualPenPeers * kVirtualPenEntryBytes + 8 ==
              kVirtualPenRegionBytes);

inline constexpr int32_t kVirtualPenSlots = 10;

// wParam: bit 31 set while the spot is present, clear on its release; bits
// 24..30 the slot (0..9); the rest 0.
WPARAM VirtualPenWParam(int32_t slot, bool contact);
// lParam: (y & 0xFFFF) << 16 | (x & 0xFFFF), screen pixels, as an unsigned
// 32-bit value.
LPARAM VirtualPenLParam(POINT screenPoint);

class CVirtualPenBridge final : public IVirtualPenSink {
 public:
  static constexpr std::chrono::milliseconds kDefaultPollInterval{1000};
  static constexpr uint32_t kDefaultRegionWaitMs = 10000;

  // Frames whose posts wait for the sending thread; a frame that finds them
  // all waiting is dropped for every peer (counted in DroppedFrames).
  static constexpr uint32_t kQueuedFrames = 64;

  // Opens the region regionName, creating it (size word and count 0) when it
  // does not exist, and starts the polling thread, which copies the peer table
  // at once and then every pollInterval, and the sending thread, which posts
  // what the frames hand it. poster (not owned, may be null: nothing is
  // posted) must outlive the bridge. A region that cannot be opened, has
  // another data size or is not one of ours leaves the bridge without peers;
  // it still follows the spots.
  explicit CVirtualPenBridge(IPeerPoster* poster, std::string regionName = VirtualPenRegionName(),
                             std::chrono::milliseconds pollInterval = kDefaultPollInterval,
                             uint32_t regionWaitMs = kDefaultRegionWaitMs);
  // Stops both threads (woken at once; a poll in progress finishes, which can
  // take up to regionWaitMs while a peer holds the region; frames not yet
  // sent are dropped).
  ~CVirtualPenBridge() override;
  CVirtualPenBridge(const CVirtualPenBridge&) = delete;
  CVirtualPenBridge& operator=(const CVirtualPenBridge&) = delete;

  // Tracker thread, once per frame in this order; AddSpot for every candidate
  // in sorted order. EndFrame hands the frame's posts to the sending thread;
  // none of them sends, waits or allocates.
  void BeginFrame() override;
  void AddSpot(POINT screenPoint) override;
  void EndFrame() override;

  // Copies the region's peer table now (the polling thread's step). A table
  // whose size word is not kVirtualPenRegionBytes, or that a peer cut short,
  // counts as empty; when the region's lock cannot be had within
  // regionWaitMs the previous copy is kept; when the lock is unusable the
  // table becomes empty.
  void RefreshPeers();
  // Entries of the last copy, 0..kMaxVirtualPenPeers.
  int32_t PeerCount() const;
  // Whether a region of the right data size is open.
  bool HasRegion() const { return region_ != nullptr; }

  // Waits up to limit until the sending thread has posted every frame handed
  // over so far; false when it has not (or there is no sending thread).
  bool WaitUntilSent(std::chrono::milliseconds limit);
  // Frames dropped because kQueuedFrames were still waiting to be sent.
  uint64_t DroppedFrames() const { return droppedFrames_.load(std::memory_order_relaxed); }
  // Posts not made because the peer could not take more or was gone.
  uint64_t DroppedPosts() const { return droppedPosts_.load(std::memory_order_relaxed); }

 private:
  struct TSlot {
    int32_t x = 0;
    int32_t y = 0;
    bool active = false;
    bool updated = false;
    int32_t misses = 0;  // frames without an update since activation
  };
  struct TPeer {
    uint32_t window = 0;
    uint32_t threadId = 0;
  };
  struct TPost {
    WPARAM wParam = 0;
    LPARAM lParam = 0;
  };
  // A frame has at most one post per slot: a slot moves or lifts, not both.
  struct TFramePosts {
    uint32_t count = 0;
    std::array<TPost, kVirtualPenSlots> posts{};
  };

  void OpenRegion(const std::string& name);
  void SetUpCreatedRegion();
  int32_t StagePeerTable();
  int32_t TableCutShort();
  int32_t NearestSlot(POINT point) const;
  int32_t FirstFreeSlot() const;
  void StagePost(int32_t slot, bool contact);
  void HandOverFrame();
  void PollUntilStopped();
  void SendUntilStopped();
  void TakeNewPeerTable();
  void SendFrame(const TFramePosts& frame);
  EPeerPost PostTo(const TPeer& peer, const TPost& post);
  void MarkSent(uint32_t frames);

  IPeerPoster* const poster_;
  const std::chrono::milliseconds pollInterval_;
  const uint32_t regionWaitMs_;
  std::unique_ptr<platform::SharedRegion> region_;  // null: no usable region

  std::array<TSlot, kVirtualPenSlots> slots_{};  // tracker thread only
  TFramePosts staging_{};                        // tracker thread only

  // Serialises refreshes and guards staged_. The region is read into staged_
  // first, so that the sending thread never waits for a peer holding the
  // region's mutex; only the copy into peers_ takes peersLock_.
  std::mutex refreshLock_;
  std::array<TPeer, kMaxVirtualPenPeers> staged_{};
  bool tableCutShort_ = false;    // the last copy failed for lack of bytes; says so once
  mutable std::mutex peersLock_;  // guards peers_ and peerCount_
  std::array<TPeer, kMaxVirtualPenPeers> peers_{};
  int32_t peerCount_ = 0;
  std::atomic<uint32_t> tableSerial_{0};  // counts the copies into peers_
  std::atomic<bool> anyPeers_{false};     // whether the last copy had any

  // Frames handed from the tracker thread (the only writer of handedOver_) to
  // the sending thread (the only writer of sentFrames_). Both count frames
  // and wrap; ring_[n % kQueuedFrames] holds frame n.
  std::array<TFramePosts, kQueuedFrames> ring_{};
  std::atomic<uint32_t> handedOver_{0};
  std::atomic<uint32_t> sentFrames_{0};
  std::atomic<uint32_t> senderWake_{0};  // bumped for each frame and for the stop
  std::atomic<uint64_t> droppedFrames_{0};
  std::atomic<uint64_t> droppedPosts_{0};

  // Sending thread only: its copy of the table, the peers whose socket is
  // gone (until the next copy), and the frame in which a peer was last full.
  std::array<TPeer, kMaxVirtualPenPeers> sending_{};
  int32_t sendingCount_ = 0;
  uint32_t sendingSerial_ = 0;
  std::array<bool, kMaxVirtualPenPeers> gone_{};
  std::array<uint32_t, kMaxVirtualPenPeers> fullInFrame_{};
  uint32_t sendingFrame_ = 0;

  // Lets WaitUntilSent sleep; the sending thread takes sentLock_ only
  // between frames, and only while someone waits.
  std::mutex sentLock_;
  std::condition_variable sentWake_;
  std::atomic<int32_t> sentWaiters_{0};

  std::mutex stopLock_;  // guards stopping_
  std::condition_variable stopWake_;
  bool stopping_ = false;
  std::atomic<bool> senderStopping_{false};
  std::thread poller_;
  std::thread sender_;
};

}  // namespace lumeno::tracking
