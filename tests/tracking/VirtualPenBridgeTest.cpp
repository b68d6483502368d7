/*
 * Drives the virtual pen bridge frame by frame and checks which slot messages it posts to the
 * peers that have entered themselves in a shared memory table. The tests edit the table as a peer
 * would, with their own little-endian helpers and under the region's lock. The bridge copies it on
 * its polling thread or in RefreshPeers, and BeginFrame, AddSpot and EndFrame turn spots into slot
 * events that a sending thread passes to an IPeerPoster. Because the posts appear on that other
 * thread, a test calls WaitUntilSent before it looks at them. Slot behaviour is compared with
 * worked cases and with a plain model; later tests bring in held locks, child processes, slow
 * peers and real sockets.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <future>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AllocationCount.h"
#include "ChildProcess.h"
#include "DesktopBridges.h"
#include "HangGuard.h"
#include "HostilePeer.h"
#include "PeerCrowd.h"
#include "VirtualPenBridge.h"
#include "platform/foreign.h"
#include "platform/ipc.h"

namespace tracking = lumeno::tracking;
using lumeno::platform::SharedRegion;
using lumeno::platform::WaitResult;
using lumeno::test::ChildProcess;
using tracking::CVirtualPenBridge;

namespace {

// Waits that should end soon are bounded, so that a fault fails the test
// instead of hanging it; none of them measures anything.
const auto kGuard = lumeno::test::Scaled(std::chrono::seconds(60));
// With this interval a later change of the table reaches the bridge only through RefreshPeers. The
// polling thread's one early copy can still come at any moment after construction, so tests must
// not assume it is already over.
constexpr auto kNeverAgain = std::chrono::hours(1);  // polls only once, at the start

// ---------------------------------------------------------------------------
// The region as a peer program sees it.

uint32_t LoadLe32(const unsigned char* p) {
  // Each byte is widened to unsigned before its shift; a plain p[3] << 24 would be done in int and
  // run into the sign bit for bytes from 0x80 up. Bytes 10 20 00 00 give 0x2010, which is 8208.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void StoreLe32(unsigned char* p, uint32_t v) {
  // The low byte goes first whatever the machine's own order is, since the cast to unsigned char
  // keeps just the lowest 8 bits of each shifted value.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The region's data, copied out and back; the caller holds the lock.
std::vector<unsigned char> CopyOut(const SharedRegion& region) {
  // The vector starts zeroed, so a failed read marks the test as failed but still gives the caller
  // a buffer of full length to index into.
  std::vector<unsigned char> data(region.DataBytes());
  EXPECT_TRUE(region.Read(0, data.data(), data.size()));
  return data;
}

bool CopyIn(SharedRegion& region, const std::vector<unsigned char>& data) {
  // Puts the whole data back in one write. The lock has to be held from CopyOut to here, or an
  // entry that another peer made in between would be overwritten with the older copy.
  return region.Write(0, data.data(), data.size());
}

// Appends (window, threadId) under the region's lock; false when the table
// is full or the lock is not had.
bool EnterPeer(SharedRegion& region, uint32_t window, uint32_t threadId) {
  // The wait is in milliseconds, so a holder that never lets go makes this return false after 30
  // seconds.
  if (region.Lock(30000) != WaitResult::kAcquired) return false;
  std::vector<unsigned char> table = CopyOut(region);
  unsigned char* data = table.data();
  const uint32_t count = LoadLe32(data + tracking::kVirtualPenCountOffset);
  // The comparison is unsigned, so a count word of -1 reads as 4294967295 and does not fit.
  // Without this check the entry address below could lie outside the copied table.
  const bool fits = count < static_cast<uint32_t>(tracking::kMaxVirtualPenPeers);
  if (fits) {
    // Entries start at byte 8 and take 8 bytes each, so with two peers present the new entry
    // begins at 8 + 2 * 8 = 24.
    unsigned char* entry =
        data + tracking::kVirtualPenEntriesOffset + count * tracking::kVirtualPenEntryBytes;
    StoreLe32(entry, window);
    StoreLe32(entry + 4, threadId);
    // Entry and count change in the private copy first and reach the region together, so no reader
    // that takes the lock sees a count without its entry.
    StoreLe32(data + tracking::kVirtualPenCountOffset, count + 1);
  }
  // When the table is full nothing is written back, and the lock is released on this path too.
  const bool written = fits && CopyIn(region, table);
  region.Unlock();
  return written;
}

// Takes the first entry with threadId out, moving the later ones down.
bool LeavePeer(SharedRegion& region, uint32_t threadId) {
  if (region.Lock(30000) != WaitResult::kAcquired) return false;
  std::vector<unsigned char> table = CopyOut(region);
  unsigned char* data = table.data();
  // The count comes from shared memory and may be anything, so it is limited to the table's
  // capacity before it drives the loop and the length of the memmove.
  const uint32_t count = std::min<uint32_t>(LoadLe32(data + tracking::kVirtualPenCountOffset),
                                            tracking::kMaxVirtualPenPeers);
  unsigned char* entries = data + tracking::kVirtualPenEntriesOffset;
  bool found = false;
  for (uint32_t i = 0; i < count; ++i) {
    // The thread id is the second word of an entry, hence the 4 bytes past its start.
    if (LoadLe32(entries + i * 8 + 4) != threadId) continue;
    // With three entries and a match at index 0 this moves two entries, 16 bytes, down by one; a
    // match at the last index moves nothing. Source and target overlap, which memcpy would not
    // allow. The old last entry keeps its bytes, but the lowered count leaves it outside the
    // table.
    std::memmove(entries + i * 8, entries + (i + 1) * 8, (count - i - 1) * 8);
    StoreLe32(data + tracking::kVirtualPenCountOffset, count - 1);
    found = true;
    // Stops at the first match, so of two entries with the same thread id the later one stays.
    break;
  }
  const bool written = found && CopyIn(region, table);
  region.Unlock();
  return written;
}

// Writes words at byte offsets of the data under the lock.
void WriteWords(SharedRegion& region, std::initializer_list<std::pair<size_t, uint32_t>> words) {
  // A failed assertion leaves this helper only, not the test that called it; the caller runs on
  // with the words unwritten.
  ASSERT_EQ(region.Lock(30000), WaitResult::kAcquired);
  for (const auto& [offset, value] : words) {
    unsigned char bytes[4];
    StoreLe32(bytes, value);
    // Words that do not lie wholly inside the data are skipped without a failure. One list can
    // thus serve regions of many sizes: with 6 data bytes the word at offset 0 is written and the
    // one at 4 is not.
    if (offset + 4 <= region.DataBytes()) {
      EXPECT_TRUE(region.Write(offset, bytes, sizeof bytes));
    }
  }
  region.Unlock();
}

// A region of this test's own, removed again when the test ends.
class ScopedRegionName {
 public:
  explicit ScopedRegionName(const std::string& what) {
    static std::atomic<int> serial{0};
    // The process id separates test programs running side by side, and the serial separates uses
    // within one program, such as a loop that passes the same what in every pass.
    name_ = "LumenoTestVpen_" + what + "_" + std::to_string(::getpid()) + "_" +
            std::to_string(serial++);
    // Process ids come round again, so a region left by a program that died early could bear the
    // same name; it is removed before the test starts.
    SharedRegion::Remove(name_);
  }
  ~ScopedRegionName() { SharedRegion::Remove(name_); }
  const std::string& str() const { return name_; }

 private:
  std::string name_;
};

// A region set up as the driver sets it up, opened by a peer.
std::unique_ptr<SharedRegion> MakePeerTable(const std::string& name) {
  auto region = SharedRegion::OpenOrCreate(name, tracking::kVirtualPenRegionBytes);
  // The bridge takes peers only from a table whose first word is 8208, so this word is what makes
  // the region usable. The count is not touched here: callers pass a new name and rely on a new
  // region reading as zero.
  if (region) WriteWords(*region, {{tracking::kVirtualPenSizeOffset, 8208}});
  return region;
}

// The table with one peer by thread id.
std::unique_ptr<SharedRegion> TableWithOnePeer(const std::string& name, uint32_t threadId) {
  auto region = MakePeerTable(name);
  // A peer that could not be entered turns into a null result, so the caller's one check of the
  // pointer covers both steps.
  if (region && !EnterPeer(*region, 0, threadId)) region.reset();
  return region;
}

// ---------------------------------------------------------------------------
// Peer processes (see ChildProcess.h).

constexpr char kRoleEnter[] = "vpen-enter";
constexpr char kRoleEnterAndHold[] = "vpen-enter-and-hold";
constexpr char kLeft[] = "left";

// arg: "<region name> <window>". Enters the window (0: none) and its thread
// id, says the id, and leaves the table again once the parent lets go.
int EnterUntilParentLetsGo(const std::string& arg) {
  // The argument is split at white space, so a region name must not contain any. The window is
  // read as decimal, which is why the parent passes 6291457 and not a hexadecimal form.
  std::istringstream in(arg);
  std::string name;
  uint32_t window = 0;
  in >> name >> window;
  auto region = SharedRegion::Open(name);
  // On the main thread of a process the thread id equals the process id; a test below compares the
  // number told here with the child's pid.
  const auto self = static_cast<uint32_t>(::gettid());
  if (!region || !EnterPeer(*region, window, self)) return 2;
  // Told only after the entry is in the table, so a parent that has read this line can refresh the
  // bridge at once and will find the peer.
  lumeno::test::TellParent(std::to_string(self));
  lumeno::test::WaitForParent();
  if (!LeavePeer(*region, self)) return 3;
  // Sent after the entry is gone, which lets the parent refresh without racing the child's last
  // write.
  lumeno::test::TellParent(kLeft);
  return 0;
}

// arg: "<region name> <window>". Enters itself and keeps the mutex until it
// is killed.
int EnterAndHold(const std::string& arg) {
  std::istringstream in(arg);
  std::string name;
  uint32_t window = 0;
  in >> name >> window;
  auto region = SharedRegion::Open(name);
  const auto self = static_cast<uint32_t>(::gettid());
  if (!region || !EnterPeer(*region, window, self)) return 2;
  // EnterPeer has released the lock by now, so it is taken again and kept. The id is told only
  // afterwards, which ensures that the parent's kill arrives while the lock is held.
  if (region->Lock(30000) != WaitResult::kAcquired) return 3;
  lumeno::test::TellParent(std::to_string(self));
  lumeno::test::WaitForParent();
  return 0;
}

// Maps the role name given to ChildProcess::Start to the function that runs in the child. A role
// missing here cannot be started by its name.
const lumeno::test::ChildRole kRoles[] = {
    {lumeno::test::roles::kCutRegion, lumeno::test::roles::CutRegion},
    {lumeno::test::roles::kScribbleRegion, lumeno::test::roles::ScribbleRegion},
    {kRoleEnter, EnterUntilParentLetsGo},
    {kRoleEnterAndHold, EnterAndHold},
};
LUMENO_CHILD_ROLES(kRoles);

// ---------------------------------------------------------------------------
// What the bridge posts.

struct Post {
  // Says how to read target: a window when true, a thread id when false. The two kinds of number
  // may be equal, so comparing target alone would not tell them apart.
  bool toWindow;
  uint32_t target;
  WPARAM wParam;
  LPARAM lParam;
};

// Stands behind the port for the window system and the peer sockets, which
// are tested with the foreign module. Written on the bridge's sending thread:
// read posts only after the bridge's WaitUntilSent.
class RecordingPoster final : public tracking::IPeerPoster {
 public:
  UINT Message() const override { return 0xC123; }
  tracking::EPeerPost PostToWindow(uint32_t window, WPARAM w, LPARAM l) override {
    // Posts are kept in the order the bridge makes them, peer after peer within each event, and
    // tests compare that order as well as the values.
    posts.push_back(Post{true, window, w, l});
    return tracking::EPeerPost::kSent;
  }
  tracking::EPeerPost PostToThread(uint32_t threadId, WPARAM w, LPARAM l) override {
    posts.push_back(Post{false, threadId, w, l});
    return tracking::EPeerPost::kSent;
  }
  std::vector<Post> posts;
};

// One slot event as a peer decodes it.
struct Event {
  int slot;
  bool contact;
  int x;
  int y;
  // Compares all four members, which lets whole vectors of events be checked with a single
  // EXPECT_EQ.
  bool operator==(const Event&) const = default;
};

// gtest finds this operator by itself and uses it to print events in failure messages, where it
// would otherwise show raw bytes.
std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << "{slot " << e.slot << (e.contact ? " down " : " up ") << e.x << "," << e.y << "}";
}

Event Decode(const Post& p) {
  // Cut to 32 unsigned bits first, so that the shift by 16 below brings down the upper half
  // without any sign bits of a wider LPARAM.
  const auto l = static_cast<uint32_t>(p.lParam);
  // Bit 31 of wParam is the contact and bits 24 to 30 are the slot, so 0x89000000 is slot 9 down.
  // Each half of lParam goes through int16_t to get its sign back: 0xFFFEFFFF becomes x -1 and y
  // -2.
  return Event{static_cast<int>((p.wParam >> 24) & 0x7F), ((p.wParam >> 31) & 1) != 0,
               static_cast<int16_t>(l & 0xFFFF), static_cast<int16_t>(l >> 16)};
}

// The events of the posts to one peer, taken out of the recorder.
std::vector<Event> TakeEvents(RecordingPoster& poster) {
  // Events are not told apart by target, so this fits tests with one peer; with two peers each
  // event would appear twice.
  std::vector<Event> events;
  for (const Post& p : poster.posts) {
    EXPECT_EQ(p.wParam & 0x00FFFFFFu, 0u) << "low bits of wParam";
    // The shift needs a WPARAM wider than 32 bits. It catches a contact bit that was sign-extended
    // on its way from a 32-bit int.
    EXPECT_EQ(p.wParam >> 32, 0u) << "wParam beyond 32 bits";
    events.push_back(Decode(p));
  }
  // Emptied so that the next call returns the events of the next frame alone.
  poster.posts.clear();
  return events;
}

// One frame, and its posts made.
void Frame(CVirtualPenBridge& bridge, const std::vector<POINT>& spots) {
  // Even a frame without spots has to go through BeginFrame and EndFrame, since such frames are
  // what count as misses and lead to a release.
  bridge.BeginFrame();
  for (const POINT& p : spots) bridge.AddSpot(p);
  bridge.EndFrame();
  // EndFrame only hands the frame to the sending thread. Returning earlier would let a test read
  // the recorder's vector while that thread still appends to it.
  EXPECT_TRUE(bridge.WaitUntilSent(kGuard)) << "the sending thread did not catch up";
}

template <typename Condition>
bool Eventually(Condition condition) {
  // The condition is tried before the clock is looked at, so it is evaluated at least once. The
  // deadline bounds the repetitions, not a condition that itself blocks.
  const auto deadline = std::chrono::steady_clock::now() + kGuard;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// ---------------------------------------------------------------------------

TEST(VirtualPen_Message, encodesSlotContactAndPosition) {
  // Positions keep their low 16 bits only: 70000 is 0x11170 and becomes 0x1170, 65536 becomes 0,
  // and INT32_MAX as y becomes 0xFFFF in the upper half. The expected 0xFFFEFFFF is a positive
  // number in the wider LPARAM, so a sign-extended result would not match it.
  struct Case {
    int32_t slot;
    bool contact;
    POINT at;
    WPARAM wParam;
    LPARAM lParam;
  } cases[] = {
      {0, true, {13, 7}, 0x80000000u, 0x0007000D},
      {0, false, {13, 7}, 0x00000000u, 0x0007000D},
      {9, false, {1919, 1079}, 0x09000000u, 0x0437077F},
      {5, true, {1, 0}, 0x85000000u, 0x00000001},
      {3, true, {-1, -2}, 0x83000000u, 0xFFFEFFFF},
      {7, true, {70000, 65536}, 0x87000000u, 0x00001170},
      {9, true, {INT32_MIN, INT32_MAX}, 0x89000000u, 0xFFFF0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "slot " << c.slot << " at " << c.at.x << "," << c.at.y);
    EXPECT_EQ(tracking::VirtualPenWParam(c.slot, c.contact), c.wParam);
    EXPECT_EQ(tracking::VirtualPenLParam(c.at), c.lParam);
  }
}

// One peer entered before the bridge starts; the bridge has read it.
class VirtualPenSlots : public ::testing::Test {
 protected:
  void SetUp() override {
    table_ = MakePeerTable(name_.str());
    ASSERT_TRUE(table_);
    // Entered before the bridge exists, so even the polling thread's earliest copy has this peer.
    // Its thread id is 0, which leaves the window as the only way to address it.
    ASSERT_TRUE(EnterPeer(*table_, 0x00400007, 0));
    bridge_ = std::make_unique<CVirtualPenBridge>(&poster_, name_.str(), kNeverAgain);
    // Reads the table on this thread and so makes the peer count certain before the first frame;
    // the polling thread might not have run yet.
    bridge_->RefreshPeers();
    ASSERT_EQ(bridge_->PeerCount(), 1);
  }

  // With a single peer in the table each slot event is one post, so the result is exactly what the
  // bridge decided in this frame.
  std::vector<Event> Step(const std::vector<POINT>& spots) {
    Frame(*bridge_, spots);
    return TakeEvents(poster_);
  }

  // The order of these members matters: they are destroyed from the last to the first, so the
  // bridge stops its threads while the poster, the region and the name still exist.
  ScopedRegionName name_{"slots"};
  std::unique_ptr<SharedRegion> table_;
  RecordingPoster poster_;
  std::unique_ptr<CVirtualPenBridge> bridge_;
};

using Events = std::vector<Event>;

// The press is frame 0, frames 1 to 5 miss the spot in silence, and the sixth miss posts the
// release at the last known place. A released slot says nothing more until a new spot takes it.
TEST_F(VirtualPenSlots, singleFrameSpotPressesThenReleasesAtSixthFrameWithout) {
  EXPECT_EQ(Step({{100, 200}}), (Events{{0, true, 100, 200}}));
  for (int frame = 1; frame <= 5; ++frame) {
    SCOPED_TRACE(frame);
    EXPECT_EQ(Step({}), Events{});
  }
  EXPECT_EQ(Step({}), (Events{{0, false, 100, 200}}));
  EXPECT_EQ(Step({}), Events{});
  EXPECT_EQ(Step({{300, 300}}), (Events{{0, true, 300, 300}})) << "the slot is free again";
}

TEST_F(VirtualPenSlots, postsGoToTheWindowWithTheSameValuesAsDecoded) {
  bridge_->BeginFrame();
  bridge_->AddSpot(POINT{640, 480});
  bridge_->EndFrame();
  ASSERT_TRUE(bridge_->WaitUntilSent(kGuard));
  ASSERT_EQ(poster_.posts.size(), 1u);
  EXPECT_TRUE(poster_.posts[0].toWindow);
  EXPECT_EQ(poster_.posts[0].target, 0x00400007u);
  // Slot 0 with contact leaves only bit 31 set. In the position 640 is 0x280 and 480 is 0x1E0,
  // with y in the upper half.
  EXPECT_EQ(poster_.posts[0].wParam, 0x80000000u);
  EXPECT_EQ(poster_.posts[0].lParam, 0x01E00280);
}

// A spot is near when its squared distance is below 100. A move of (6, 8) gives 36 + 64 = 100 and
// needs a new slot, while (7, 7) gives 98 and stays in slot 0.
TEST(VirtualPenSlotsMove, spotMovingTenPixelsOrMoreTakesANewSlot) {
  struct Case {
    int dx;
    int dy;
    bool newSlot;
  } cases[] = {
      {10, 0, true},  {0, 10, true}, {-10, 0, true}, {0, -10, true}, {6, 8, true},   {-8, 6, true},
      {60, 60, true}, {9, 0, false}, {0, -9, false}, {7, 7, false},  {-6, 7, false}, {0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "move " << c.dx << "," << c.dy);
    // Every case gets its own region, table and bridge, so no slot is carried over from the case
    // before.
    ScopedRegionName name("move");
    auto table = TableWithOnePeer(name.str(), 99);
    ASSERT_TRUE(table);
    RecordingPoster poster;
    CVirtualPenBridge bridge(&poster, name.str(), kNeverAgain);
    bridge.RefreshPeers();

    const POINT start{500, 500};
    const POINT moved{500 + c.dx, 500 + c.dy};
    Frame(bridge, {start});
    EXPECT_EQ(TakeEvents(poster), (Events{{0, true, 500, 500}}));
    // Once moved, the spot stays where it is, so from the second such frame on it is at distance 0
    // from the slot it was given.
    const Event movedEvent{c.newSlot ? 1 : 0, true, moved.x, moved.y};
    for (int frame = 1; frame <= 5; ++frame) {
      SCOPED_TRACE(frame);
      Frame(bridge, {moved});
      EXPECT_EQ(TakeEvents(poster), Events{movedEvent});
    }
    Frame(bridge, {moved});
    if (c.newSlot) {
      // Frames 1 to 5 were misses for slot 0 and this is the sixth. Releases follow the updates of
      // the same frame and carry the place where the slot was last seen, not where the spot went.
      EXPECT_EQ(TakeEvents(poster), (Events{movedEvent, {0, false, 500, 500}}));
    } else {
      EXPECT_EQ(TakeEvents(poster), Events{movedEvent});
    }
  }
}

TEST_F(VirtualPenSlots, intermittentMissesReleaseAtTheSixthMissedFrameWhileStillPresent) {
  // Spot a creeps right and drops out every third frame; spot b holds slot 1.
  const POINT b{800, 800};
  EXPECT_EQ(Step({{300, 300}, b}), (Events{{0, true, 300, 300}, {1, true, 800, 800}}));
  int misses = 0;
  int frame = 1;
  POINT a{300, 300};
  for (; misses < 6; ++frame) {
    SCOPED_TRACE(frame);
    // The misses fall on frames 2, 5, 8, 11, 14 and 17, never two in a row. The release still
    // comes at the sixth, because misses add up from the press and an update does not reset them.
    if (frame % 3 == 2) {
      ++misses;
      const Events expected = misses < 6 ? Events{{1, true, 800, 800}}
                                         : Events{{1, true, 800, 800}, {0, false, a.x, a.y}};
      EXPECT_EQ(Step({b}), expected);
    } else {
      // One pixel per seen frame keeps the spot near its slot across a miss; after eleven updates
      // the release is posted at x = 311.
      a.x += 1;
      EXPECT_EQ(Step({a, b}), (Events{{0, true, a.x, a.y}, {1, true, 800, 800}}));
    }
  }
  EXPECT_EQ(frame, 18) << "eleven updates in between do not postpone the release";
  a.x += 1;
  EXPECT_EQ(Step({a, b}), (Events{{0, true, a.x, a.y}, {1, true, 800, 800}}))
      << "the spot takes the lowest free slot again";
}

TEST_F(VirtualPenSlots, tenSlotsInUseIgnoreFurtherSpots) {
  std::vector<POINT> spots;
  // The spots are 100 pixels apart, so none is near another's slot and each one needs a slot of
  // its own.
  for (int i = 0; i < 12; ++i) spots.push_back(POINT{100 * i, 50});
  Events firstTen;
  for (int i = 0; i < 10; ++i) firstTen.push_back(Event{i, true, 100 * i, 50});
  EXPECT_EQ(Step(spots), firstTen);
  EXPECT_EQ(Step(spots), firstTen) << "the eleventh and twelfth still find no slot";

  // Spot 3 leaves; at its sixth missing frame slot 3 is released, and the
  // eleventh spot gets it in the frame after.
  std::vector<POINT> withoutThree = spots;
  withoutThree.erase(withoutThree.begin() + 3);
  Events others;
  for (int i = 0; i < 10; ++i) {
    if (i != 3) others.push_back(Event{i, true, 100 * i, 50});
  }
  // The two spots left over are offered again in each of these frames and still get nothing: a
  // slot that is missing its spot stays taken until its release.
  for (int frame = 1; frame <= 5; ++frame) EXPECT_EQ(Step(withoutThree), others);
  Events release = others;
  release.push_back(Event{3, false, 300, 50});
  // Spots are placed before slots are released, so the eleventh spot looks for a slot while slot 3
  // is still in use and has to wait one frame more.
  EXPECT_EQ(Step(withoutThree), release);
  Events refilled;
  for (int i = 0; i < 10; ++i) {
    if (i != 3) refilled.push_back(Event{i, true, 100 * i, 50});
    // Events come in the order of the spots, not of the slots. The eleventh spot stands after the
    // tenth in the list, so the press of slot 3 follows the update of slot 9.
    if (i == 9) refilled.push_back(Event{3, true, 1000, 50});
  }
  EXPECT_EQ(Step(withoutThree), refilled);
}

TEST_F(VirtualPenSlots, secondSpotNearAnUpdatedSlotIsIgnoredThatFrame) {
  EXPECT_EQ(Step({{100, 100}}), (Events{{0, true, 100, 100}}));
  // The slot moves to 103 with the first spot, and 98 is then 5 pixels from it. A spot near a slot
  // already updated in this frame is dropped; it does not open a second slot.
  EXPECT_EQ(Step({{103, 100}, {98, 100}}), (Events{{0, true, 103, 100}}));
  // The slot stands at (103, 100). The first spot is at squared distance 25 + 1 = 26 and takes it,
  // so the second is dropped although it lies exactly on the slot's former place.
  EXPECT_EQ(Step({{98, 101}, {103, 100}}), (Events{{0, true, 98, 101}}))
      << "candidate order decides, not distance";
}

// The slots are at x = 100 and x = 110. A spot at (105, 103) is at squared distance 25 + 9 = 34
// from both and goes to slot 0; (108, 100) compares 64 with 4 and goes to slot 1; (112, 100) is
// near slot 1 only.
TEST_F(VirtualPenSlots, nearestSlotWinsAndLowerIndexOnEqualDistance) {
  struct Case {
    POINT spot;
    int slot;
  } cases[] = {{{105, 100}, 0}, {{105, 103}, 0}, {{105, 97}, 0},
               {{102, 100}, 0}, {{108, 100}, 1}, {{112, 100}, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.spot.x << "," << c.spot.y);
    // A new bridge for each case starts with all slots free. It is built before the old one is
    // destroyed, so for a moment two bridges share the table and the poster; Step has already
    // waited for the old one's posts.
    bridge_ = std::make_unique<CVirtualPenBridge>(&poster_, name_.str(), kNeverAgain);
    bridge_->RefreshPeers();
    EXPECT_EQ(Step({{100, 100}, {110, 100}}), (Events{{0, true, 100, 100}, {1, true, 110, 100}}))
        << "exactly 10 pixels apart: two slots";
    EXPECT_EQ(Step({c.spot}), (Events{{c.slot, true, c.spot.x, c.spot.y}}));
  }
}

// Differences must not be taken in 32 bits: INT32_MAX - INT32_MIN would wrap to -1 and look like
// one pixel. The square of the true difference, 4294967295, does not fit a signed 64-bit number
// either, so squaring alone in that type is not enough.
TEST_F(VirtualPenSlots, extremeCoordinatesAreNeverNearEachOther) {
  const std::vector<POINT> spots = {
      {INT32_MIN, INT32_MIN},
      {INT32_MAX, INT32_MAX},
      {INT32_MIN, INT32_MAX},
      {INT32_MAX, INT32_MIN},
      {0, 0},
  };
  const Events got = Step(spots);
  ASSERT_EQ(got.size(), spots.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].slot, static_cast<int>(i));
  // Squared distance 9 + 16 = 25 from the spot in slot 1 shows that nearness still works at the
  // very edge of the range.
  EXPECT_EQ(Step({{INT32_MAX - 3, INT32_MAX - 4}}).at(0).slot, 1);
}

// The behaviour written out plainly: every near slot sorted by distance and
// index, misses counted from the frames since activation.
class NaiveVirtualPen {
 public:
  // The caller must count frame up by one per call from 0: misses are computed from the frame
  // number, so a skipped number would count as a miss.
  Events Frame(int frame, const std::vector<POINT>& spots) {
    Events out;
    for (const POINT& q : spots) {
      std::vector<std::pair<int64_t, int>> near;
      for (int i = 0; i < 10; ++i) {
        if (!slots_[i].active) continue;
        const int64_t dx = int64_t{slots_[i].at.x} - q.x;
        const int64_t dy = int64_t{slots_[i].at.y} - q.y;
        if (dx * dx + dy * dy < 100) near.push_back({dx * dx + dy * dy, i});
      }
      // Pairs sort by distance first and by index second, so the front is the nearest slot and,
      // among equals, the one with the lowest index.
      std::sort(near.begin(), near.end());
      int i = -1;
      if (!near.empty()) {
        i = near.front().second;
        // Drops the spot altogether. It must not fall through to the search for a free slot, since
        // one blob seen twice would then open two slots.
        if (slots_[i].lastUpdate == frame) continue;
        ++slots_[i].updatesSinceActivation;
      } else {
        // Walking down from 9 and overwriting i leaves the lowest free index, or -1 when all ten
        // are in use.
        for (int k = 9; k >= 0; --k) {
          if (!slots_[k].active) i = k;
        }
        if (i < 0) continue;
        // The press itself does not count as an update since activation, which keeps the sum for
        // misses below right: in the frame of the press it is 0.
        slots_[i] = Slot{true, q, frame, 0, frame};
      }
      slots_[i].at = q;
      slots_[i].lastUpdate = frame;
      out.push_back(Event{i, true, q.x, q.y});
    }
    // Runs after all spots are placed, so a slot freed here can be taken in the next frame at the
    // earliest.
    for (int i = 0; i < 10; ++i) {
      Slot& s = slots_[i];
      if (!s.active || s.lastUpdate == frame) continue;
      // Frames since the press minus updates since the press are the misses. A slot pressed in
      // frame 10 and updated three times has 19 - 10 - 3 = 6 misses in frame 19 and is released.
      if (frame - s.activated - s.updatesSinceActivation > 5) {
        s.active = false;
        out.push_back(Event{i, false, s.at.x, s.at.y});
      }
    }
    return out;
  }

 private:
  struct Slot {
    bool active = false;
    POINT at{};
    int activated = 0;
    int updatesSinceActivation = 0;
    // -1 is no frame number, so a slot that was never used cannot look as if it had been updated
    // in frame 0.
    int lastUpdate = -1;
  };
  Slot slots_[10];
};

TEST_F(VirtualPenSlots, matchesThePlainModelOnRandomPens) {
  // Fixed seeds repeat the same pens on every run with the same standard library, so a reported
  // seed and frame can be reached again.
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    bridge_ = std::make_unique<CVirtualPenBridge>(&poster_, name_.str(), kNeverAgain);
    bridge_->RefreshPeers();
    NaiveVirtualPen model;
    std::mt19937 rng(seed);
    auto uniform = [&rng](int lo, int hi) {
      return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    // More pens than slots, crowded in a small area, wandering by up to 12
    // pixels a frame, each seen in most frames; some frames add a stray spot
    // next to a pen.
    std::vector<POINT> pens(14);
    // The values inside braces are evaluated from left to right, so x always gets the earlier
    // draw; as arguments of an ordinary call their order would be open.
    for (POINT& p : pens) p = POINT{uniform(0, 300), uniform(0, 300)};
    for (int frame = 0; frame < 3000; ++frame) {
      std::vector<POINT> spots;
      for (POINT& p : pens) {
        p.x = std::clamp(p.x + uniform(-12, 12), 0, 300);
        p.y = std::clamp(p.y + uniform(-12, 12), 0, 300);
        // Three times in a hundred a pen jumps to a random place, which leaves its slot behind and
        // makes it compete for another one.
        if (uniform(0, 99) < 3) p = POINT{uniform(0, 300), uniform(0, 300)};
        if (uniform(0, 99) < 70) spots.push_back(p);
      }
      if (!spots.empty() && uniform(0, 3) == 0) {
        const POINT near =
            spots[static_cast<size_t>(uniform(0, static_cast<int>(spots.size()) - 1))];
        // Up to 9 pixels on each axis gives a squared distance of up to 162, so a stray is
        // sometimes near the pen's slot and sometimes not. It may also fall outside 0 to 300,
        // which brings in negative coordinates.
        spots.push_back(POINT{near.x + uniform(-9, 9), near.y + uniform(-9, 9)});
      }
      // The order of spots decides who gets a slot, so it is mixed to keep it from always being
      // the order of the pens.
      std::shuffle(spots.begin(), spots.end(), rng);
      Frame(*bridge_, spots);
      const Events got = TakeEvents(poster_);
      const Events want = model.Frame(frame, spots);
      // Stops at the first difference: once bridge and model disagree about a slot, later frames
      // would only report what follows from it.
      ASSERT_EQ(got, want) << "frame " << frame;
    }
  }
}

// ---------------------------------------------------------------------------

class VirtualPenPeers : public ::testing::Test {
 protected:
  // A bridge on name_ that has read the table, and the posts of one spot.
  std::vector<Post> PostsOfOneSpot(CVirtualPenBridge& bridge) {
    bridge.RefreshPeers();
    Frame(bridge, {{20, 10}});
    // A vector that was moved from is valid but its content is not specified, so it is cleared
    // explicitly before the next frame appends to it.
    std::vector<Post> posts = std::move(poster_.posts);
    poster_.posts.clear();
    return posts;
  }

  // The table with one peer, thread 42, and a bridge that has read it.
  void OnePeerAndABridge(uint32_t regionWaitMs) {
    // Assertions here return from this helper only, so tests call it inside
    // ASSERT_NO_FATAL_FAILURE. The argument is how long the bridge waits for the region's lock
    // when it copies the table.
    table_ = MakePeerTable(name_.str());
    ASSERT_TRUE(table_);
    ASSERT_TRUE(EnterPeer(*table_, 0, 42));
    bridge_ = std::make_unique<CVirtualPenBridge>(&poster_, name_.str(), kNeverAgain, regionWaitMs);
    bridge_->RefreshPeers();
    ASSERT_EQ(bridge_->PeerCount(), 1);
  }

  ScopedRegionName name_{"peers"};
  RecordingPoster poster_;
  std::unique_ptr<SharedRegion> table_;
  std::unique_ptr<CVirtualPenBridge> bridge_;
};

// A peer with both a window and a thread id gets one post, to the window. Without a window the
// thread id is used, even when it is 0, and the posts follow the order of the table.
TEST_F(VirtualPenPeers, windowEntriesGetWindowPostsAndTheOthersThreadPosts) {
  auto table = MakePeerTable(name_.str());
  ASSERT_TRUE(table);
  ASSERT_TRUE(EnterPeer(*table, 0x00400001, 77));
  ASSERT_TRUE(EnterPeer(*table, 0, 1234));
  ASSERT_TRUE(EnterPeer(*table, 0x00400002, 0));
  ASSERT_TRUE(EnterPeer(*table, 0, 0));
  CVirtualPenBridge bridge(&poster_, name_.str(), kNeverAgain);
  const std::vector<Post> posts = PostsOfOneSpot(bridge);
  ASSERT_EQ(posts.size(), 4u);
  const struct {
    bool toWindow;
    uint32_t target;
  } expected[] = {{true, 0x00400001}, {false, 1234}, {true, 0x00400002}, {false, 0}};
  for (size_t i = 0; i < posts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(posts[i].toWindow, expected[i].toWindow);
    EXPECT_EQ(posts[i].target, expected[i].target);
    EXPECT_EQ(posts[i].wParam, 0x80000000u);
    // The spot at (20, 10) is 0x14 in the lower half and 0x0A in the upper.
    EXPECT_EQ(posts[i].lParam, 0x000A0014);
  }
}

// The count word is treated as signed: negative values serve nobody, while 1025 and more serve the
// 1024 entries the table holds.
TEST_F(VirtualPenPeers, countIsClampedToTheTable) {
  struct Case {
    int32_t count;
    int32_t served;
  } cases[] = {{1500, 1024}, {1025, 1024}, {1024, 1024},   {1023, 1023},     {3, 3},
               {0, 0},       {-1, 0},      {INT32_MIN, 0}, {INT32_MAX, 1024}};
  auto table = MakePeerTable(name_.str());
  ASSERT_TRUE(table);
  // Entries past the data's end cannot be written; fill every one there is.
  ASSERT_EQ(table->Lock(30000), WaitResult::kAcquired);
  std::vector<unsigned char> filled = CopyOut(*table);
  // Entry i gets thread id i + 1 and keeps window 0, so each served peer shows by its target which
  // entry it came from.
  for (uint32_t i = 0; i < 1024; ++i) StoreLe32(filled.data() + 8 + 8 * i + 4, i + 1);
  ASSERT_TRUE(CopyIn(*table, filled));
  table->Unlock();
  CVirtualPenBridge bridge(&poster_, name_.str(), kNeverAgain);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    WriteWords(*table, {{tracking::kVirtualPenCountOffset, static_cast<uint32_t>(c.count)}});
    const std::vector<Post> posts = PostsOfOneSpot(bridge);
    EXPECT_EQ(bridge.PeerCount(), c.served);
    ASSERT_EQ(posts.size(), static_cast<size_t>(c.served));
    for (size_t i = 0; i < posts.size(); ++i) {
      EXPECT_FALSE(posts[i].toWindow);
      EXPECT_EQ(posts[i].target, i + 1);
    }
    // Release the slot so that the next case presses anew.
    for (int frame = 0; frame < 6; ++frame) Frame(bridge, {});
    poster_.posts.clear();
  }
}

TEST_F(VirtualPenPeers, createsTheRegionWithItsSizeAndNoPeers) {
  {
    CVirtualPenBridge bridge(&poster_, name_.str(), kNeverAgain);
    EXPECT_TRUE(bridge.HasRegion());
    auto peer = SharedRegion::Open(name_.str());
    ASSERT_TRUE(peer);
    // The 8208 bytes are two words, 1024 entries of 8 bytes, and 8 bytes after them.
    ASSERT_EQ(peer->DataBytes(), 8208u);
    ASSERT_EQ(peer->Lock(30000), WaitResult::kAcquired);
    const std::vector<unsigned char> data = CopyOut(*peer);
    EXPECT_EQ(LoadLe32(data.data() + 0), 8208u);
    EXPECT_EQ(LoadLe32(data.data() + 4), 0u);
    // Given back before EnterPeer, which takes the same lock itself, as does the bridge when it
    // reads the table.
    peer->Unlock();
    // The region the bridge made serves a peer that enters itself later.
    ASSERT_TRUE(EnterPeer(*peer, 0, 4242));
    const std::vector<Post> posts = PostsOfOneSpot(bridge);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].target, 4242u);
  }
  auto reopened = SharedRegion::Open(name_.str());
  ASSERT_TRUE(reopened) << "the region outlives the bridge for the peers";
}

TEST_F(VirtualPenPeers, anExistingTableIsNotRewritten) {
  auto table = MakePeerTable(name_.str());
  ASSERT_TRUE(table);
  ASSERT_TRUE(EnterPeer(*table, 0, 5));
  ASSERT_TRUE(EnterPeer(*table, 0, 6));
  CVirtualPenBridge bridge(&poster_, name_.str(), kNeverAgain);
  EXPECT_EQ(PostsOfOneSpot(bridge).size(), 2u);
  ASSERT_EQ(table->Lock(30000), WaitResult::kAcquired);
  // The count is still 2, so the bridge that opened an existing region did not set it up anew and
  // throw its peers out.
  EXPECT_EQ(LoadLe32(CopyOut(*table).data() + 4), 2u);
  table->Unlock();
}

TEST_F(VirtualPenPeers, aTableOfAnotherSizeIsNotUsed) {
  struct Case {
    const char* what;
    size_t dataBytes;
    uint32_t sizeWord;
    bool regionKept;
  } cases[] = {
      {"no data", 0, 8208, false},
      {"shorter than the count", 6, 8208, false},
      {"a few entries", 100, 8208, false},
      {"one byte short", 8207, 8208, false},
      {"one byte more", 8209, 8208, false},
      {"twice the size", 16416, 8208, false},
      {"size word 0", 8208, 0, true},
      {"size word 4096", 8208, 4096, true},
      {"size word with our header", 8208, 8272, true},
      {"size word big-endian", 8208, 0x10200000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedRegionName name("size");
    auto table = SharedRegion::OpenOrCreate(name.str(), c.dataBytes);
    ASSERT_TRUE(table);
    // Sets a count of 1 and a peer with thread id 31 wherever they fit, so a bridge that accepted
    // such a table would show itself by a post.
    WriteWords(*table, {{0, c.sizeWord}, {4, 1}, {8, 0}, {12, 31}});
    CVirtualPenBridge bridge(&poster_, name.str(), kNeverAgain);
    bridge.RefreshPeers();
    EXPECT_EQ(bridge.HasRegion(), c.regionKept);
    EXPECT_EQ(bridge.PeerCount(), 0);
    Frame(bridge, {{1, 1}});
    EXPECT_TRUE(poster_.posts.empty());
  }
}

TEST_F(VirtualPenPeers, aSizeWordSetLaterMakesTheTableUsable) {
  // Not made with MakePeerTable, since that would write the size word at once. EnterPeer does not
  // look at the word, so the peer can enter first.
  auto table = SharedRegion::OpenOrCreate(name_.str(), tracking::kVirtualPenRegionBytes);
  ASSERT_TRUE(table);
  ASSERT_TRUE(EnterPeer(*table, 0, 31));
  CVirtualPenBridge bridge(&poster_, name_.str(), kNeverAgain);
  EXPECT_TRUE(PostsOfOneSpot(bridge).empty());
  WriteWords(*table, {{0, 8208}});
  // The polling thread's first copy may come late and already see the peer:
  // the release is not what this test is about.
  for (int frame = 0; frame < 6; ++frame) Frame(bridge, {});
  poster_.posts.clear();
  const std::vector<Post> posts = PostsOfOneSpot(bridge);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].target, 31u);
}

TEST_F(VirtualPenPeers, anObjectThatIsNotARegionIsLeftAlone) {
  const std::string bytes(64 + 8208, '\x7F');
  // O_EXCL makes this fail if the object already exists, so the bytes compared at the end are the
  // ones written here. shm_open wants a leading slash, which the region's name does not carry.
  const int fd = ::shm_open(("/" + name_.str()).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
  {
    CVirtualPenBridge bridge(&poster_, name_.str(), kNeverAgain);
    EXPECT_FALSE(bridge.HasRegion());
    EXPECT_TRUE(PostsOfOneSpot(bridge).empty());
  }
  // Opened without O_CREAT, so this also fails if the bridge had removed the object.
  const int again = ::shm_open(("/" + name_.str()).c_str(), O_RDONLY, 0);
  ASSERT_GE(again, 0);
  std::string after(bytes.size(), '\0');
  EXPECT_EQ(::read(again, after.data(), after.size()), static_cast<ssize_t>(after.size()));
  ::close(again);
  EXPECT_EQ(after, bytes) << "nothing of it was written";
}

TEST_F(VirtualPenPeers, withoutAPosterTheSpotsAreStillFollowed) {
  auto table = MakePeerTable(name_.str());
  ASSERT_TRUE(table);
  ASSERT_TRUE(EnterPeer(*table, 0, 8));
  CVirtualPenBridge bridge(nullptr, name_.str(), kNeverAgain);
  bridge.RefreshPeers();
  EXPECT_EQ(bridge.PeerCount(), 1);
  // Each frame moves the spot by 20 pixels, so every one presses a new slot and later ones release
  // old slots too. The frames must still count as sent when there is no poster.
  for (int frame = 0; frame < 20; ++frame) Frame(bridge, {{frame * 20, 0}});
}

TEST_F(VirtualPenPeers, aPollThatCannotHaveTheMutexKeepsTheLastTable) {
  // The bridge waits just 1 ms for the lock, so its poll gives up quickly while the test holds it.
  ASSERT_NO_FATAL_FAILURE(OnePeerAndABridge(1));
  SharedRegion* table = table_.get();
  CVirtualPenBridge& bridge = *bridge_;

  // Another holder keeps the mutex while it empties the table.
  ASSERT_EQ(table->Lock(30000), WaitResult::kAcquired);
  const unsigned char none[4] = {};
  ASSERT_TRUE(table->Write(4, none, sizeof none));
  // Runs on a thread of its own, so the one that waits for the lock is not the one that holds it.
  std::thread poll([&bridge] { bridge.RefreshPeers(); });
  poll.join();
  // The table in shared memory is already empty, but it could not be read under the lock, so the
  // earlier copy with thread 42 stays in use for the frame below.
  EXPECT_EQ(bridge.PeerCount(), 1);
  Frame(bridge, {{5, 5}});
  ASSERT_EQ(poster_.posts.size(), 1u);
  EXPECT_EQ(poster_.posts[0].target, 42u);
  table->Unlock();

  bridge.RefreshPeers();
  EXPECT_EQ(bridge.PeerCount(), 0);
}

// A peer that holds the region's mutex delays the next copy of the table,
// not the spot messages of the tracker thread.
TEST_F(VirtualPenPeers, aPollWaitingForTheMutexDoesNotHoldUpThePosts) {
  ASSERT_NO_FATAL_FAILURE(OnePeerAndABridge(30000));
  SharedRegion* table = table_.get();
  CVirtualPenBridge& bridge = *bridge_;
  ASSERT_EQ(table->Lock(30000), WaitResult::kAcquired);
  std::atomic<bool> pollDone{false};
  std::thread poll([&] {
    bridge.RefreshPeers();
    pollDone = true;
  });
  // Give the poll time to reach the mutex; if it has not, the test proves less
  // but cannot fail wrongly.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::atomic<bool> frameDone{false};
  // The frame needs its own thread too: if the bridge blocked it, the test could still reach its
  // deadline and report that.
  std::thread tracker([&] {
    Frame(bridge, {{5, 5}});
    frameDone = true;
  });
  // The frame must get through while the region stays locked; a bridge that
  // made it wait for the poll would hold it for the poll's 30 s.
  const auto guard = std::chrono::steady_clock::now() + kGuard;
  while (!frameDone && std::chrono::steady_clock::now() < guard)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(frameDone.load());
  // Shows that the frame got through while the poll was still waiting. Had the poll ended first,
  // the test would say nothing about the two running side by side.
  EXPECT_FALSE(pollDone.load());
  table->Unlock();
  tracker.join();
  ASSERT_EQ(poster_.posts.size(), 1u);
  EXPECT_EQ(poster_.posts[0].target, 42u);
  table->Unlock();
  poll.join();
  EXPECT_TRUE(pollDone.load());
}

// ---------------------------------------------------------------------------

TEST_F(VirtualPenPeers, peersInOtherProcessesEnterAndLeave) {
  CVirtualPenBridge bridge(&poster_, name_.str(), kNeverAgain);
  ASSERT_TRUE(bridge.HasRegion());
  ChildProcess byThread;
  ChildProcess byWindow;
  ASSERT_TRUE(byThread.Start(kRoleEnter, name_.str() + " 0"));
  // Waits until the first child is in the table before the second one starts. This fixes the order
  // of the entries, and so of the posts compared below.
  const std::string threadLine = byThread.ReadLine();
  ASSERT_FALSE(threadLine.empty());
  ASSERT_TRUE(byWindow.Start(kRoleEnter, name_.str() + " 6291457"));  // 0x00600001
  const std::string windowLine = byWindow.ReadLine();
  ASSERT_FALSE(windowLine.empty());
  const auto childThread = static_cast<uint32_t>(std::stoul(threadLine));
  EXPECT_EQ(childThread, static_cast<uint32_t>(byThread.pid()));

  const std::vector<Post> posts = PostsOfOneSpot(bridge);
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_FALSE(posts[0].toWindow);
  EXPECT_EQ(posts[0].target, childThread);
  EXPECT_TRUE(posts[1].toWindow);
  EXPECT_EQ(posts[1].target, 0x00600001u);

  // Closing the pipe is what the child's WaitForParent is waiting for; it then takes its entry out
  // and answers.
  byThread.CloseInput();
  EXPECT_EQ(byThread.ReadLine(), kLeft);
  EXPECT_EQ(byThread.Wait(), 0);
  bridge.RefreshPeers();
  ASSERT_EQ(bridge.PeerCount(), 1);
  // One pixel from the spot before, so slot 0 is updated and the remaining peer gets exactly one
  // post.
  Frame(bridge, {{20, 11}});
  ASSERT_EQ(poster_.posts.size(), 1u);
  EXPECT_EQ(poster_.posts[0].target, 0x00600001u);
  poster_.posts.clear();

  byWindow.CloseInput();
  EXPECT_EQ(byWindow.ReadLine(), kLeft);
  EXPECT_EQ(byWindow.Wait(), 0);
  bridge.RefreshPeers();
  EXPECT_EQ(bridge.PeerCount(), 0);
  Frame(bridge, {{20, 12}});
  EXPECT_TRUE(poster_.posts.empty());
}

// The kernel releases a killed holder's lock; the next poll takes it.
TEST_F(VirtualPenPeers, aPeerKilledHoldingTheLockDoesNotStopThePoll) {
  auto table = MakePeerTable(name_.str());
  ASSERT_TRUE(table);
  ChildProcess holder;
  ASSERT_TRUE(holder.Start(kRoleEnterAndHold, name_.str() + " 0"));
  const std::string line = holder.ReadLine();
  ASSERT_FALSE(line.empty());
  holder.Kill();
  // A child ended by a signal is reported as 128 plus the signal number, here 137, which shows
  // that it did not leave by itself with the lock released.
  EXPECT_EQ(holder.Wait(), 128 + SIGKILL);

  CVirtualPenBridge bridge(&poster_, name_.str(), kNeverAgain);
  const std::vector<Post> posts = PostsOfOneSpot(bridge);
  ASSERT_EQ(posts.size(), 1u);
  // The dead peer's entry is still in the table and still gets its post; the poll copies what is
  // there and does not ask whether the peer lives.
  EXPECT_EQ(posts[0].target, static_cast<uint32_t>(std::stoul(line)));
  EXPECT_EQ(table->Lock(30000), WaitResult::kAcquired) << "the lock is free again";
  table->Unlock();
}

// ---------------------------------------------------------------------------

TEST_F(VirtualPenPeers, thePollingThreadReadsTheTableOnItsOwn) {
  auto table = MakePeerTable(name_.str());
  ASSERT_TRUE(table);
  CVirtualPenBridge bridge(&poster_, name_.str(), std::chrono::milliseconds(2));
  // Entered after the bridge was made, and RefreshPeers is never called here, so the count can
  // reach 1 only through the polling thread.
  ASSERT_TRUE(EnterPeer(*table, 0, 17));
  EXPECT_TRUE(Eventually([&bridge] { return bridge.PeerCount() == 1; }));
  ASSERT_TRUE(LeavePeer(*table, 17));
  EXPECT_TRUE(Eventually([&bridge] { return bridge.PeerCount() == 0; }));
}

TEST_F(VirtualPenPeers, destructionWakesTheWaitingPollingThread) {
  auto table = MakePeerTable(name_.str());
  ASSERT_TRUE(table);
  ASSERT_TRUE(EnterPeer(*table, 0, 17));
  auto bridge = std::make_unique<CVirtualPenBridge>(&poster_, name_.str(), kNeverAgain);
  // The first poll is done, so the thread is in (or entering) its hour-long wait.
  ASSERT_TRUE(Eventually([&bridge] { return bridge->PeerCount() == 1; }));
  // Destroyed on a thread of its own, so that a bridge that never wakes
  // fails the test instead of hanging it.
  std::promise<void> done;
  std::future<void> destroyed = done.get_future();
  // release() takes the bridge out of the unique_ptr, so it is deleted only here. The thread is
  // detached because joining it would hang in exactly the case the test looks for, and the lambda
  // is mutable because set_value changes the promise it owns.
  std::thread([raw = bridge.release(), done = std::move(done)]() mutable {
    delete raw;
    done.set_value();
  }).detach();
  EXPECT_EQ(destroyed.wait_for(kGuard), std::future_status::ready)
      << "the polling thread slept through its stop";
}

// ---------------------------------------------------------------------------
// Posting off the tracker thread.

// A peer that takes its time: every post waits until the test opens the
// gate, as a send to a desktop that does not read its connection would.
class GatedPoster final : public tracking::IPeerPoster {
 public:
  UINT Message() const override { return 0xC123; }
  tracking::EPeerPost PostToWindow(uint32_t window, WPARAM w, LPARAM l) override {
    return Pass(Post{true, window, w, l});
  }
  tracking::EPeerPost PostToThread(uint32_t threadId, WPARAM w, LPARAM l) override {
    return Pass(Post{false, threadId, w, l});
  }
  bool WaitUntilHeld() {
    std::unique_lock<std::mutex> locked(lock_);
    // Waits for the sender to arrive at the gate, for kGuard at most; false means that no post was
    // ever tried.
    return wake_.wait_for(locked, kGuard, [this] { return held_; });
  }
  void Open() {
    {
      const std::lock_guard<std::mutex> locked(lock_);
      open_ = true;
    }
    // Two kinds of waiters share the condition variable, the test and the sender, so all are woken
    // and each checks its own flag.
    wake_.notify_all();
  }
  std::vector<Post> posts;  // read after the bridge's WaitUntilSent

 private:
  tracking::EPeerPost Pass(const Post& post) {
    std::unique_lock<std::mutex> locked(lock_);
    // Set and announced before the wait, so the test can tell that the sender is really stuck
    // inside a post. Once the gate is open, later posts pass without stopping.
    held_ = true;
    wake_.notify_all();
    wake_.wait(locked, [this] { return open_; });
    posts.push_back(post);
    return tracking::EPeerPost::kSent;
  }

  std::mutex lock_;
  std::condition_variable wake_;
  bool held_ = false;
  bool open_ = false;
};

TEST_F(VirtualPenPeers, aPeerThatHoldsUpTheSenderDoesNotHoldUpTheTrackerThread) {
  auto table = TableWithOnePeer(name_.str(), 42);
  ASSERT_TRUE(table);
  GatedPoster poster;
  CVirtualPenBridge bridge(&poster, name_.str(), kNeverAgain);
  bridge.RefreshPeers();
  constexpr int kFrames = 3 * static_cast<int>(CVirtualPenBridge::kQueuedFrames);
  // One spot creeping right: every frame moves slot 0 by a pixel.
  auto frames = std::async(std::launch::async, [&bridge] {
    for (int frame = 0; frame < kFrames; ++frame) {
      bridge.BeginFrame();
      bridge.AddSpot(POINT{100 + frame, 50});
      bridge.EndFrame();
    }
  });
  const bool trackerDone = frames.wait_for(kGuard) == std::future_status::ready;
  const bool senderHeld = poster.WaitUntilHeld();
  // No assertion may come before this line: leaving the test with the gate shut would make the
  // bridge's destruction wait for a sender that cannot finish.
  poster.Open();  // lets a tracker thread that was held up finish
  frames.get();
  ASSERT_TRUE(senderHeld);
  EXPECT_TRUE(trackerDone) << "the frames waited for the peer";
  // The first frame is held at the gate; the ring holds it and the next ones.
  EXPECT_EQ(bridge.DroppedFrames(),
            static_cast<uint64_t>(kFrames) - CVirtualPenBridge::kQueuedFrames);

  ASSERT_TRUE(bridge.WaitUntilSent(kGuard));
  ASSERT_EQ(poster.posts.size(), CVirtualPenBridge::kQueuedFrames);
  for (size_t i = 0; i < poster.posts.size(); ++i) {
    SCOPED_TRACE(i);
    // The posts that arrive are the first ones, from x = 100 upwards, so a full ring turns away
    // new frames and does not overwrite waiting ones.
    EXPECT_EQ(Decode(poster.posts[i]), (Event{0, true, 100 + static_cast<int>(i), 50}));
  }
  poster.posts.clear();
  // Slots are followed for dropped frames as well, so this spot is one pixel on from the last and
  // still belongs to slot 0, although the peer last heard of a place far behind it.
  Frame(bridge, {{100 + kFrames, 50}});
  ASSERT_EQ(poster.posts.size(), 1u) << "frames after the jam arrive";
  EXPECT_EQ(Decode(poster.posts[0]), (Event{0, true, 100 + kFrames, 50}));
}

TEST_F(VirtualPenPeers, theTrackerThreadAllocatesNothingPerFrame) {
  auto table = MakePeerTable(name_.str());
  ASSERT_TRUE(table);
  // Even ids enter with a window and odd ones without, so both kinds of post are made.
  for (uint32_t id = 1; id <= 8; ++id) ASSERT_TRUE(EnterPeer(*table, id % 2 == 0 ? id : 0, id));
  CVirtualPenBridge bridge(&poster_, name_.str(), kNeverAgain);
  bridge.RefreshPeers();
  // Ten pens that touch, move, and lift when they pause; frames are handed
  // over faster than the posts are made, so the ring fills as well.
  auto frame = [&bridge](int n) {
    bridge.BeginFrame();
    for (int pen = 0; pen < 10; ++pen) {
      // Each pen is absent for 7 of every 28 frames, long enough for the release at the sixth
      // miss, and then presses again. In between it shifts by at most 4 pixels, so it keeps its
      // slot.
      if ((n / 7 + pen) % 4 != 0) bridge.AddSpot(POINT{50 + 100 * pen + n % 5, 40 * pen});
    }
    bridge.EndFrame();
  };
  // A few frames before the count starts, so that one-time allocations on first use are not
  // charged to the frames that follow.
  for (int n = 0; n < 20; ++n) frame(n);
  // The counter belongs to this thread, so the recorder's vector, which grows on the sending
  // thread, does not disturb it.
  const long before = lumeno::test::allocationsOnThisThread;
  for (int n = 20; n < 2000; ++n) frame(n);
  EXPECT_EQ(lumeno::test::allocationsOnThisThread - before, 0);
  EXPECT_TRUE(bridge.WaitUntilSent(kGuard));
}

// Peers by thread id with real sockets: a few that read, among many that
// never do and entries whose sockets are gone.
class VirtualPenSockets : public VirtualPenPeers {
 protected:
  void SetUp() override {
    table_ = MakePeerTable(name_.str());
    ASSERT_TRUE(table_);
  }

  // Enters a reading peer for id.
  void EnterReader(uint32_t id) {
    // The socket is bound before the peer enters the table, so the bridge cannot read an entry
    // whose socket does not exist yet.
    readers_.push_back(lumeno::platform::PeerMessageSocket::Bind(name_.str(), id));
    ASSERT_TRUE(readers_.back());
    ASSERT_TRUE(EnterPeer(*table_, 0, id));
  }

  void StartBridge() {
    bridge_ = std::make_unique<CVirtualPenBridge>(&sockets_, name_.str(), kNeverAgain);
    bridge_->RefreshPeers();
  }

  // The next message of reader, or a message 0 when none comes.
  static MSG Next(lumeno::platform::PeerMessageSocket& reader, uint32_t waitMs) {
    MSG msg{};
    // When nothing arrives within waitMs the result has message 0xDEAD and zero in both
    // parameters. The tests use this mark to tell silence from a delivered message.
    if (!reader.Receive(&msg, waitMs)) msg.message = 0xDEAD;
    return msg;
  }

  lumeno::tracking::CDesktopPeerPoster sockets_{nullptr, name_.str()};
  std::vector<std::unique_ptr<lumeno::platform::PeerMessageSocket>> readers_;
};

constexpr uint32_t kGuardMs = 30000;
constexpr uint32_t kSpotMove = 0x80000000u;  // slot 0, contact

TEST_F(VirtualPenSockets, readersGetEveryFrameInOrderBesideAFullTableOfPeersThatNeverRead) {
  constexpr int kSilent = 1000;
  constexpr int kStale = 20;
  // Each silent peer keeps a socket open in this process, so a thousand of them need more file
  // descriptors than a process may be allowed by default.
  ASSERT_GE(lumeno::test::RaiseOpenFileLimit(kSilent + 200), static_cast<rlim_t>(kSilent + 100))
      << "too few file descriptors for the peers";
  lumeno::test::PeerCrowd crowd(name_.str());
  // Empty queues at first: the bridge itself fills them.
  ASSERT_TRUE(crowd.BindSilent(100000, kSilent, false));
  ASSERT_TRUE(crowd.LeaveStale(200000, kStale));
  ASSERT_NO_FATAL_FAILURE(EnterReader(1));
  for (int i = 0; i < kSilent + kStale; ++i) {
    // Reader 2 enters after 500 silent peers, reader 1 before them all and reader 3 after them
    // all, so a delay at any place in the table would reach at least one reader.
    if (i == kSilent / 2) {
      ASSERT_NO_FATAL_FAILURE(EnterReader(2));
    }
    const auto id = static_cast<uint32_t>(i < kSilent ? 100000 + i : 200000 + (i - kSilent));
    ASSERT_TRUE(EnterPeer(*table_, 0, id));
  }
  ASSERT_NO_FATAL_FAILURE(EnterReader(3));
  StartBridge();
  // That is 1000 + 20 + 3 = 1023 entries, one below the table's limit of 1024.
  ASSERT_EQ(bridge_->PeerCount(), kSilent + kStale + 3);

  for (int frame = 0; frame < 100; ++frame) {
    SCOPED_TRACE(frame);
    bridge_->BeginFrame();
    bridge_->AddSpot(POINT{100 + frame, 300});
    bridge_->EndFrame();
    // Receiving sets the pace: the last reader is the last entry, so its message comes after the
    // posts to all the others. That keeps the ring from filling, which the zero dropped frames
    // below depend on.
    for (auto& reader : readers_) {
      const MSG msg = Next(*reader, kGuardMs);
      ASSERT_EQ(msg.wParam, kSpotMove);
      ASSERT_EQ(msg.lParam, MAKELPARAM(100 + frame, 300));
    }
  }
  ASSERT_TRUE(bridge_->WaitUntilSent(kGuard));
  // A full queue costs the silent peer its message and not the sender its time.
  EXPECT_GT(bridge_->DroppedPosts(), 0u) << "the silent peers' queues filled";
  EXPECT_EQ(bridge_->DroppedFrames(), 0u);
}

TEST_F(VirtualPenSockets, aPeerWhoseSocketIsGoneIsSkippedUntilTheNextRefresh) {
  struct Case {
    const char* what;
    bool fileLeftBehind;  // as a killed peer leaves it; else removed
  } cases[] = {{"socket removed", false}, {"socket file left behind", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    readers_.clear();
    // Empties the table by its count alone, since both cases use the ids 1 and 2 again.
    WriteWords(*table_, {{tracking::kVirtualPenCountOffset, 0}});
    ASSERT_NO_FATAL_FAILURE(EnterReader(1));
    ASSERT_NO_FATAL_FAILURE(EnterReader(2));
    StartBridge();
    auto& kept = *readers_[0];
    int x = 100;
    auto frame = [&] {
      // Every frame moves the spot one pixel, so it stays in slot 0 while its position tells which
      // frame a received message belongs to.
      Frame(*bridge_, {{++x, 200}});
      return MAKELPARAM(x, 200);
    };
    LPARAM at = frame();
    EXPECT_EQ(Next(kept, kGuardMs).lParam, at);
    EXPECT_EQ(Next(*readers_[1], kGuardMs).lParam, at);

    readers_[1].reset();
    lumeno::test::PeerCrowd leftBehind(name_.str());
    if (c.fileLeftBehind) {
      // Puts a stale socket back under id 2, so the bridge meets a name that exists but has nobody
      // behind it.
      ASSERT_TRUE(leftBehind.LeaveStale(2, 1));
    }
    at = frame();
    EXPECT_EQ(Next(kept, kGuardMs).lParam, at);

    // The peer comes back and enters itself again; until the table is read
    // anew the bridge does not try it.
    readers_[1] = lumeno::platform::PeerMessageSocket::Bind(name_.str(), 2);
    ASSERT_TRUE(readers_[1]);
    // Leaves and enters again as a returning peer would. The table looks as it did before, so it
    // is the new reading that brings the peer back, not a changed entry.
    ASSERT_TRUE(LeavePeer(*table_, 2));
    ASSERT_TRUE(EnterPeer(*table_, 0, 2));
    at = frame();
    EXPECT_EQ(Next(kept, kGuardMs).lParam, at);
    // A wait of 0 is enough, because Frame has already waited until everything was sent; a message
    // for this peer would be in its queue by now.
    EXPECT_EQ(Next(*readers_[1], 0).message, 0xDEADu) << "tried before the next refresh";

    bridge_->RefreshPeers();
    at = frame();
    EXPECT_EQ(Next(kept, kGuardMs).lParam, at);
    const MSG back = Next(*readers_[1], kGuardMs);
    EXPECT_EQ(back.wParam, kSpotMove);
    EXPECT_EQ(back.lParam, at) << "served again after the refresh";
    // Ends the bridge before the next case replaces the sockets and empties the table.
    bridge_.reset();
  }
}

}  // namespace
