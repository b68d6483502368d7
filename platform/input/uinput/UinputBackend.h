// The uinput backend: a thread of its own writes the pointer's frames, so
// that neither making the device nor spacing button changes ever holds up
// the caller of Send.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "DesktopLayoutSource.h"
#include "UinputEncoding.h"
#include "UinputStepQueue.h"
#include "platform/export.h"
#include "platform/input.h"
#include "platform/system.h"

namespace lumeno::platform {

// The kernel device the frames go to: libevdev's uinput device, or a
// test's recorder.
class LUMENO_PLATFORM_API UinputDevice {
 public:
  virtual ~UinputDevice();
  // Makes the device (axes 0 ... kUinputAxisMax at 0); false, with the
  // reason logged, when it cannot be made now.
  virtual bool Create() = 0;
  // Removes a device Create made; the kernel releases its buttons.
  virtual void Destroy() = 0;
  // Writes one frame; false when the device refused it.
  virtual bool Write(const UinputFrame& frame) = 0;
};

// Events written before the display server has opened a new device are
// lost; it hears of the device through udev. The kernel's own example
// waits a second.
inline constexpr uint64_t kUinputSettleNs = 1'000'000'000;
// How long after a failed Create (or a refused write) the device is made
// again.
inline constexpr uint64_t kUinputRetryNs = 2'000'000'000;

class LUMENO_PLATFORM_API UinputBackend final : public InputBackend {
 public:
  static constexpr uint64_t kNever = UINT64_MAX;

  // Starts the writing thread. created: device was just made (it settles
  // first); otherwise the thread makes it, retrying every kUinputRetryNs.
  // layout may be null: the calibrated screen is then the whole desktop.
  // clock (borrowed) paces the thread.
  UinputBackend(std::unique_ptr<UinputDevice> device, std::unique_ptr<DesktopLayoutSource> layout,
                const Clock& clock, bool created);
  ~UinputBackend() override;
  UinputBackend(const UinputBackend&) = delete;
  UinputBackend& operator=(const UinputBackend&) = delete;

  const char* Name() const override { return "uinput"; }

  // Queues the record's steps and returns at once; false for a relative
  // move and when the queue is full (the record is dropped whole).
  bool Send(const INPUT& input) override;

  // Returns once the thread has written all that is due at the clock's
  // present time and has gone back to waiting; the clock time it waits for,
  // or kNever. For tests on a clock of their own.
  uint64_t Settle();

 private:
  void Run();
  // One round of the thread: makes the device when due, writes what is due.
  // Returns when to look again. lock is held on entry and exit.
  uint64_t WriteWhatIsDue(std::unique_lock<std::mutex>& lock);
  uint64_t CreateDevice(std::unique_lock<std::mutex>& lock);
  bool WriteStep(const InputStep& step);
  uint64_t DropDevice(std::unique_lock<std::mutex>& lock);

  // Owned by the thread.
  std::unique_ptr<UinputDevice> device_;
  std::unique_ptr<DesktopLayoutSource> layout_;
  const Clock& clock_;
  UinputEncoder encoder_;
  UinputFrame frame_;
  bool created_;
  uint64_t settledAtNs_ = 0;
  uint64_t createAtNs_ = 0;

  std::mutex mutex_;  // guards what follows
  std::condition_variable work_;
  std::condition_variable idle_;
  UinputStepQueue queue_;
  InputSteps steps_;  // Send's scratch
  bool stop_ = false;
  bool wake_ = false;
  bool overflowLogged_ = false;
  uint64_t roundsStarted_ = 0;
  uint64_t roundsDone_ = 0;
  uint64_t waitingForNs_ = kNever;

  std::thread thread_;  // last, so that it starts after everything it uses
};

}  // namespace lumeno::platform
