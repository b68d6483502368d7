// The uinput backend's thread on a clock of the test's own, writing to a
// recorder behind the device interface (this machine has no /dev/uinput).
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "InputRecords.h"
#include "ScreenMapping.h"
#include "uinput/UinputBackend.h"

namespace {

using lumeno::platform::DesktopLayout;
using lumeno::platform::DesktopLayoutSource;
using lumeno::platform::kUinputRetryNs;
using lumeno::platform::kUinputSettleNs;
using lumeno::platform::ScreenRect;
using lumeno::platform::SingleScreenLayout;
using lumeno::platform::UinputAxisValue;
using lumeno::platform::UinputBackend;
using lumeno::platform::UinputDevice;
using lumeno::platform::UinputFrame;
using lumeno::test::AbsoluteMove;
using lumeno::test::FakeClock;
using lumeno::test::MouseRecord;

constexpr uint64_t kMs = 1'000'000;
// Test times are milliseconds after this start: AdvanceToMs(1000) puts the clock at 6000 ms. As
// the start is not 0, a deadline counted from 0 instead of from the clock would show.
constexpr uint64_t kStartNs = 5000 * kMs;

// A frame as the device got it: its first event, by name, and when.
struct Written {
  std::string what;
  uint64_t atMs;
  friend bool operator==(const Written&, const Written&) = default;
};

// Lets gtest print the frames of a failed comparison as text; it is found because it shares
// Written's namespace.
std::ostream& operator<<(std::ostream& out, const Written& w) {
  return out << "{" << w.what << " @" << w.atMs << "}";
}

// The first event decides the name, so the frame must not be empty. For a move the second event is
// read as the other axis. Buttons count from BTN_LEFT: left is 0, right 1, middle 2.
std::string Name(const UinputFrame& frame) {
  const auto& e = frame.items[0];
  if (e.type == EV_KEY)
    return std::string(e.value != 0 ? "press " : "release ") + std::to_string(e.code - BTN_LEFT);
  if (e.type == EV_ABS)
    return "move " + std::to_string(e.value) + " " + std::to_string(frame.items[1].value);
  return "other";
}

class RecordingDevice : public UinputDevice {
 public:
  RecordingDevice(const FakeClock& clock, int failingCreates)
      : clock_(clock), failingCreates_(failingCreates) {}

  // Counts failed attempts too, so that the tests see when the backend tried. With failingCreates
  // 2 the third call is the first to succeed, and Creates() is then 3.
  bool Create() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++creates_;
    if (failingCreates_ > 0) {
      --failingCreates_;
      return false;
    }
    return true;
  }
  void Destroy() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++destroys_;
  }
  bool Write(const UinputFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // A refused frame leaves no trace in written_, so Take shows only what the device accepted.
    if (refuseWrites_) return false;
    written_.push_back({Name(frame), (clock_.NowNanoseconds() - kStartNs) / kMs});
    // Readers act on a frame once SYN_REPORT closes it. A frame that ends otherwise gets a suffix
    // that makes its name differ from the expected one.
    const auto& last = frame.items[frame.count - 1];
    if (last.type != EV_SYN || last.code != SYN_REPORT) written_.back().what += " unclosed";
    return true;
  }

  // Empties the record as it returns it, so each call gives the frames written since the one
  // before.
  std::vector<Written> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Written> taken;
    taken.swap(written_);
    return taken;
  }
  void RefuseWrites(bool refuse) {
    std::lock_guard<std::mutex> lock(mutex_);
    refuseWrites_ = refuse;
  }
  int Creates() {
    std::lock_guard<std::mutex> lock(mutex_);
    return creates_;
  }
  int Destroys() {
    std::lock_guard<std::mutex> lock(mutex_);
    return destroys_;
  }

 private:
  const FakeClock& clock_;
  std::mutex mutex_;  // guards what follows: the backend's thread writes, the test reads
  int failingCreates_;
  int creates_ = 0;
  int destroys_ = 0;
  bool refuseWrites_ = false;
  std::vector<Written> written_;
};

// Lets the test change the layout while the backend's thread may be reading it. Current returns a
// copy made under the lock, so a reader gets the old layout or the new one, not a mixture.
class SettableLayout : public DesktopLayoutSource {
 public:
  explicit SettableLayout(DesktopLayout layout) : layout_(layout) {}
  DesktopLayout Current() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return layout_;
  }
  void Set(DesktopLayout layout) {
    std::lock_guard<std::mutex> lock(mutex_);
    layout_ = layout;
  }

 private:
  std::mutex mutex_;  // guards layout_
  DesktopLayout layout_;
};

class UinputBackendThread : public ::testing::Test {
 protected:
  // With created true the backend takes the device as made already and does not call Create at the
  // start; with false it makes the device itself, and failingCreates sets how many attempts fail
  // first.
  void Start(bool created, int failingCreates = 0,
             DesktopLayout layout = SingleScreenLayout(1024, 768)) {
    auto device = std::make_unique<RecordingDevice>(clock_, failingCreates);
    auto source = std::make_unique<SettableLayout>(layout);
    // Taken before the pointers are moved away. The backend owns both objects from then on, so
    // device_ and layout_ are good only as long as backend_ is.
    device_ = device.get();
    layout_ = source.get();
    backend_ =
        std::make_unique<UinputBackend>(std::move(device), std::move(source), clock_, created);
  }
  // The clock's time, after the start, that the backend waits for.
  uint64_t SettleMs() {
    // kNever means that nothing is pending. It is kept apart because the subtraction and division
    // would make an ordinary number of it. The tests call this before they look at the device,
    // since the frames are written on another thread.
    const uint64_t ns = backend_->Settle();
    return ns == UinputBackend::kNever ? UINT64_MAX : (ns - kStartNs) / kMs;
  }
  // Counts from the start, not from the present time: 1000 after 999 moves the clock by 1 ms.
  void AdvanceToMs(uint64_t ms) { clock_.Set(kStartNs + ms * kMs); }

  static std::string MoveName(int32_t px, int32_t py, int32_t w, int32_t h) {
    return "move " + std::to_string(UinputAxisValue(px, w)) + " " +
           std::to_string(UinputAxisValue(py, h));
  }

  // Declared first and so destroyed last: the device and the backend are given references to it.
  FakeClock clock_{kStartNs};
  RecordingDevice* device_ = nullptr;
  SettableLayout* layout_ = nullptr;
  std::unique_ptr<UinputBackend> backend_;
};

const INPUT kClick[] = {AbsoluteMove(0, 0), MouseRecord(MOUSEEVENTF_LEFTDOWN),
                        MouseRecord(MOUSEEVENTF_LEFTUP)};

// The first touch made the device and then slept on the caller's thread;
// now Send returns at once (the clock here never moves by itself) and the
// record waits on the backend's thread for the device to settle.
TEST_F(UinputBackendThread, theFirstTouchWaitsForTheDeviceOffTheCallersThread) {
  Start(true);
  ASSERT_TRUE(backend_->Send(AbsoluteMove(0, 65535)));
  EXPECT_EQ(SettleMs(), kUinputSettleNs / kMs);
  EXPECT_TRUE(device_->Take().empty());
  // One millisecond short of the settling time the move is still held back.
  AdvanceToMs(999);
  EXPECT_EQ(SettleMs(), 1000u);
  EXPECT_TRUE(device_->Take().empty());
  AdvanceToMs(1000);
  EXPECT_EQ(SettleMs(), UINT64_MAX);
  // Vertical 65535 is the last row, 767 of 768. The time is that of the write, 1000, not that of
  // Send at 0.
  EXPECT_EQ(device_->Take(), (std::vector<Written>{{MoveName(0, 767, 1024, 768), 1000}}));
}

// libinput's debouncing swallowed the release and press of a double click
// sent at once.
TEST_F(UinputBackendThread, aDoubleClickLeavesThirtyMillisecondsBetweenChanges) {
  Start(true);
  // Past the settling time, so the first move and press are written at once, at 2000, and only the
  // spacing of button changes is left to see.
  AdvanceToMs(2000);
  for (int click = 0; click < 2; ++click)
    for (const INPUT& record : kClick) ASSERT_TRUE(backend_->Send(record));
  EXPECT_EQ(SettleMs(), 2030u);
  AdvanceToMs(2030);
  // The release went out at 2030 and the second click's move right behind it, since moves need no
  // gap. The press has to wait until 2030 + 30.
  EXPECT_EQ(SettleMs(), 2060u);
  AdvanceToMs(2075);  // late: the next change is spaced from this one
  EXPECT_EQ(SettleMs(), 2105u);
  AdvanceToMs(2105);
  EXPECT_EQ(SettleMs(), UINT64_MAX);
  const std::string move = MoveName(0, 0, 1024, 768);
  // The second click moves to where the pointer already is. The kernel would drop such a repeat,
  // so the move is expected one unit aside on both axes.
  const std::string moveAside = "move " + std::to_string(UinputAxisValue(0, 1024) + 1) + " " +
                                std::to_string(UinputAxisValue(0, 768) + 1);
  EXPECT_EQ(device_->Take(), (std::vector<Written>{{move, 2000},
                                                   {"press 0", 2000},
                                                   {"release 0", 2030},
                                                   {moveAside, 2030},
                                                   {"press 0", 2075},
                                                   {"release 0", 2105}}));
}

TEST_F(UinputBackendThread, aFailedCreateIsTriedAgainLater) {
  // The attempts at 0 and 2000 fail and the one at 4000 succeeds; settling then lasts until 5000.
  Start(false, 2);
  EXPECT_EQ(SettleMs(), kUinputRetryNs / kMs);
  EXPECT_EQ(device_->Creates(), 1);
  // A touch while there is no device is lost, not replayed later.
  ASSERT_TRUE(backend_->Send(MouseRecord(MOUSEEVENTF_LEFTDOWN)));
  // The lost touch does not bring the next attempt forward.
  EXPECT_EQ(SettleMs(), 2000u);
  AdvanceToMs(2000);
  EXPECT_EQ(SettleMs(), 4000u);
  EXPECT_EQ(device_->Creates(), 2);
  AdvanceToMs(4000);
  EXPECT_EQ(SettleMs(), 5000u);  // made; settling
  EXPECT_EQ(device_->Creates(), 3);
  ASSERT_TRUE(backend_->Send(MouseRecord(MOUSEEVENTF_RIGHTDOWN)));
  AdvanceToMs(5000);
  EXPECT_EQ(SettleMs(), UINT64_MAX);
  // Only the right press, sent while the new device was settling, arrives; the left press sent
  // without a device does not.
  EXPECT_EQ(device_->Take(), (std::vector<Written>{{"press 1", 5000}}));
}

TEST_F(UinputBackendThread, aRefusedWriteMakesTheDeviceAgain) {
  Start(true);
  AdvanceToMs(1000);
  device_->RefuseWrites(true);
  ASSERT_TRUE(backend_->Send(AbsoluteMove(100, 100)));
  // The refused write at 1000 destroys the device at once and sets the next attempt for 1000 +
  // 2000 = 3000.
  EXPECT_EQ(SettleMs(), 1000 + kUinputRetryNs / kMs);
  EXPECT_EQ(device_->Destroys(), 1);
  device_->RefuseWrites(false);
  AdvanceToMs(3000);
  EXPECT_EQ(SettleMs(), 4000u);
  // One and not two: the first device was handed over as created.
  EXPECT_EQ(device_->Creates(), 1);
  // A new device starts at 0, 0 again.
  ASSERT_TRUE(backend_->Send(AbsoluteMove(0, 0)));
  AdvanceToMs(4000);
  EXPECT_EQ(SettleMs(), UINT64_MAX);
  // The refused move to 100, 100 is not made up for on the new device.
  EXPECT_EQ(device_->Take(), (std::vector<Written>{{MoveName(0, 0, 1024, 768), 4000}}));
}

TEST_F(UinputBackendThread, movesFollowTheLayoutOfTheMoment) {
  // Position 0, 0 on the laptop is desktop pixel 1024, 0, and 65535, 65535 on the projector is
  // 1023, 767. Both are scaled to the axes by the whole desktop, 2944 by 1080.
  const DesktopLayout laptopRight{2944, 1080, ScreenRect{1024, 0, 1920, 1080}};
  const DesktopLayout projectorLeft{2944, 1080, ScreenRect{0, 0, 1024, 768}};
  Start(true, 0, laptopRight);
  AdvanceToMs(1000);
  ASSERT_TRUE(backend_->Send(AbsoluteMove(0, 0)));
  // Waits until the first move is written; otherwise it could be placed by the layout set next.
  EXPECT_EQ(SettleMs(), UINT64_MAX);
  layout_->Set(projectorLeft);
  ASSERT_TRUE(backend_->Send(AbsoluteMove(65535, 65535)));
  EXPECT_EQ(SettleMs(), UINT64_MAX);
  EXPECT_EQ(device_->Take(), (std::vector<Written>{{MoveName(1024, 0, 2944, 1080), 1000},
                                                   {MoveName(1023, 767, 2944, 1080), 1000}}));
}

TEST_F(UinputBackendThread, refusesARelativeMoveAndDropsARecordThatDoesNotFit) {
  Start(true);
  EXPECT_FALSE(backend_->Send(MouseRecord(MOUSEEVENTF_MOVE, 5, 5)));
  // The clock stands at the start, so the queue only fills and the loop ends at the first refusal.
  size_t taken = 0;
  while (backend_->Send(AbsoluteMove(1, 1))) ++taken;  // settling: nothing leaves
  EXPECT_EQ(taken, lumeno::platform::UinputStepQueue::kCapacity);
  AdvanceToMs(1000);
  EXPECT_EQ(SettleMs(), UINT64_MAX);
  // Each record taken gives one frame, although all of them name the same position; the refused
  // record gives none.
  EXPECT_EQ(device_->Take().size(), taken);
  EXPECT_TRUE(backend_->Send(AbsoluteMove(1, 1)));
}

}  // namespace
