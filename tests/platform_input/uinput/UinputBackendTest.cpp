// The uinput backend's device. This machine has no /dev/uinput: opening is
// checked for its failures, and the device itself where the node is writable.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libevdev/libevdev.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "HangGuard.h"
#include "InputBackendFactories.h"
#include "InputRecords.h"
#include "ScopedEnv.h"
#include "StderrCapture.h"
#include "TempDir.h"
#include "UinputEncoding.h"

namespace {

using lumeno::platform::InputBackend;
using lumeno::platform::InputSteps;
using lumeno::platform::kUinputAxisMax;
using lumeno::platform::kUinputDevicePath;
using lumeno::platform::OpenUinputBackend;
using lumeno::platform::SingleScreenLayout;
using lumeno::platform::SplitRecord;
using lumeno::platform::UinputEncoder;
using lumeno::platform::UinputEvent;
using lumeno::platform::UinputFrame;
using lumeno::test::AbsoluteMove;
using lumeno::test::MouseRecord;
using lumeno::test::StderrCapture;
using lumeno::test::TempDir;
using lumeno::test::Wheel;

// Counts the entries of /proc/self/fd, one for each open descriptor. The iterator's own descriptor
// is among them on each call, so only the difference between two counts means something.
size_t OpenDescriptorCount() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

TEST(UinputBackend_Open, failsCleanlyWhenTheNodeIsMissing) {
  TempDir dir;
  ASSERT_TRUE(dir.valid());
  const std::string path = (dir.path() / "uinput").string();
  const size_t fdsBefore = OpenDescriptorCount();
  {
    // The inner scope destroys the capture before the second count, so that its lifetime stays out
    // of the comparison.
    StderrCapture log;
    EXPECT_EQ(OpenUinputBackend(path.c_str()), nullptr);
    EXPECT_NE(log.Take().find("input: uinput: cannot open " + path), std::string::npos);
  }
  EXPECT_EQ(OpenDescriptorCount(), fdsBefore);
}

TEST(UinputBackend_Open, failsCleanlyOnANodeThatIsNotUinput) {
  TempDir dir;
  ASSERT_TRUE(dir.valid());
  const std::string file = (dir.path() / "plain-file").string();
  // The temporary stream is destroyed at the end of this statement, so the byte is flushed and the
  // file closed before the backend opens it.
  std::ofstream(file).put('x');
  // Both paths exist and can be opened, so the message expected here is the one about creating a
  // device. The count checks that this later failure leaves no descriptor behind either.
  for (const std::string& path : {std::string("/dev/null"), file}) {
    SCOPED_TRACE(path);
    const size_t fdsBefore = OpenDescriptorCount();
    {
      StderrCapture log;
      EXPECT_EQ(OpenUinputBackend(path.c_str()), nullptr);
      EXPECT_NE(log.Take().find("input: uinput: cannot create a device through " + path),
                std::string::npos);
    }
    EXPECT_EQ(OpenDescriptorCount(), fdsBefore);
  }
}

// The event node of our device, grabbed so that the desktop does not act on
// what the test sends; nullptr when it does not appear.
libevdev* GrabOurDevice() {
  // The node appears some time after the device is created, so the directory is scanned again
  // every 20 ms until this deadline.
  const auto guard =
      std::chrono::steady_clock::now() + lumeno::test::Scaled(std::chrono::seconds(60));
  while (std::chrono::steady_clock::now() < guard) {
    for (const auto& e : std::filesystem::directory_iterator("/dev/input")) {
      // With position 0, rfind matches a prefix only: event3 is tried, mouse0 is passed over
      // unopened.
      if (e.path().filename().string().rfind("event", 0) != 0) continue;
      // NextEvent depends on O_NONBLOCK: an empty queue then gives -EAGAIN, which it answers with
      // a timed poll. A blocking read would wait without a limit.
      const int fd = ::open(e.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      // A node that cannot be opened yet is not given up: the next scan tries it again.
      if (fd < 0) continue;
      libevdev* dev = nullptr;
      // The order matters: the name can be read only once dev is set, and only a device of that
      // name is grabbed. On success the caller owns both dev and its descriptor.
      if (libevdev_new_from_fd(fd, &dev) == 0 &&
          std::strcmp(libevdev_get_name(dev), "Lumeno absolute pointer") == 0 &&
          libevdev_grab(dev, LIBEVDEV_GRAB) == 0)
        return dev;
      // dev is still nullptr when the node could not be read as an evdev device. libevdev_free
      // does not close the descriptor, so that is done separately.
      if (dev != nullptr) libevdev_free(dev);
      ::close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return nullptr;
}

// The next event from the device, SYN_DROPPED aside; false when none comes
// (a guard against a hang, not a measurement).
bool NextEvent(libevdev* dev, UinputEvent* out) {
  for (;;) {
    input_event ev;
    const int rc = libevdev_next_event(dev, LIBEVDEV_READ_FLAG_NORMAL, &ev);
    if (rc == LIBEVDEV_READ_STATUS_SUCCESS) {
      *out = {ev.type, ev.code, ev.value};
      return true;
    }
    if (rc != -EAGAIN) return false;
    // Nothing is queued: sleep until the descriptor is readable, then go round and read again. A
    // timeout (0) and a poll error (negative) both end in false, with *out untouched.
    pollfd p{libevdev_get_fd(dev), POLLIN, 0};
    if (::poll(&p, 1, lumeno::test::HangGuardMs()) <= 0) return false;
  }
}

TEST(UinputBackend_Device, isAnAbsoluteMouseThatWritesTheEncodedEvents) {
  if (::access(kUinputDevicePath, R_OK | W_OK) != 0)
    GTEST_SKIP() << "needs a readable and writable " << kUinputDevicePath << " ("
                 << std::strerror(errno) << ")";
  // Without a display the calibrated screen is the whole desktop.
  lumeno::test::ScopedEnv env;
  env.Set("DISPLAY", nullptr);
  std::unique_ptr<InputBackend> backend = OpenUinputBackend(kUinputDevicePath);
  ASSERT_NE(backend, nullptr);
  EXPECT_STREQ(backend->Name(), "uinput");
  // The search goes by name in /dev/input, so the backend has to be open before it. The grab also
  // has to be in place before the first record is sent, or the desktop would act on the clicks.
  libevdev* dev = GrabOurDevice();
  ASSERT_NE(dev, nullptr) << "the device node did not appear";

  // Direct input or BTN_TOUCH would get the device treated as a touchscreen instead of a mouse.
  // REL_X and REL_Y are checked to be absent because this device moves by absolute position only.
  EXPECT_FALSE(libevdev_has_property(dev, INPUT_PROP_DIRECT));
  EXPECT_FALSE(libevdev_has_event_code(dev, EV_KEY, BTN_TOUCH));
  EXPECT_FALSE(libevdev_has_event_code(dev, EV_REL, REL_X));
  EXPECT_FALSE(libevdev_has_event_code(dev, EV_REL, REL_Y));
  for (unsigned int code : {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE})
    EXPECT_TRUE(libevdev_has_event_code(dev, EV_KEY, code)) << code;
  // Both wheel codes are needed: REL_WHEEL counts whole detents, REL_WHEEL_HI_RES counts 120ths of
  // one. Wheel(-240) is two detents down.
  EXPECT_TRUE(libevdev_has_event_code(dev, EV_REL, REL_WHEEL));
  EXPECT_TRUE(libevdev_has_event_code(dev, EV_REL, REL_WHEEL_HI_RES));
  for (unsigned int axis : {ABS_X, ABS_Y}) {
    EXPECT_EQ(libevdev_get_abs_minimum(dev, axis), 0) << axis;
    EXPECT_EQ(libevdev_get_abs_maximum(dev, axis), kUinputAxisMax) << axis;
  }

  // Values that change from record to record, since the kernel drops
  // events that repeat the device's state.
  const INPUT records[] = {AbsoluteMove(100, 200),
                           MouseRecord(MOUSEEVENTF_LEFTDOWN),
                           AbsoluteMove(60000, 50000),
                           MouseRecord(MOUSEEVENTF_LEFTUP),
                           MouseRecord(MOUSEEVENTF_RIGHTDOWN | MOUSEEVENTF_RIGHTUP),
                           Wheel(-240)};
  // The backend's thread writes them once the device has settled, changes
  // of one button 30 ms apart.
  UinputEncoder model;
  // One encoder follows the whole sequence in the order it is sent. The events of a record are
  // read before the next record goes out, so a mismatch is traced to its own record.
  for (const INPUT& record : records) {
    SCOPED_TRACE(lumeno::platform::DescribeInput(record));
    ASSERT_TRUE(backend->Send(record));
    InputSteps steps;
    // One record can hold several changes: MOUSEEVENTF_RIGHTDOWN | MOUSEEVENTF_RIGHTUP is a press
    // and a release. The model encodes the steps one by one, each into its own frame.
    ASSERT_TRUE(SplitRecord(record, steps));
    for (size_t s = 0; s < steps.count; ++s) {
      UinputFrame expected;
      // On a screen of 65536 by 65536 each absolute value from 0 to 65535 has a pixel of its own,
      // so the model loses nothing to a coarser screen.
      model.Encode(steps.items[s], SingleScreenLayout(65536, 65536), expected);
      for (size_t i = 0; i < expected.count; ++i) {
        UinputEvent got{};
        // A missing event ends the test, as there is nothing left to compare; a wrong one is only
        // noted, and the reading goes on.
        ASSERT_TRUE(NextEvent(dev, &got)) << "event " << i;
        EXPECT_EQ(got, expected.items[i]) << "event " << i;
      }
    }
  }
  // Fetched before dev is freed, since dev cannot be asked afterwards, and closed last because
  // libevdev does not own it.
  const int fd = libevdev_get_fd(dev);
  libevdev_grab(dev, LIBEVDEV_UNGRAB);
  libevdev_free(dev);
  ::close(fd);
}

}  // namespace
