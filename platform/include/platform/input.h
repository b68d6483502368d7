// Synthesised mouse input: the records the program sends (SendInput) and the
// backends that deliver them to the desktop.
//
// Positions travel in absolute units, 0 ... 65535 across the primary screen
// in each axis, as the program computes them. A backend turns each record
// into what its facility speaks: a uinput absolute pointer (libevdev) or
// XTest calls on the X display, both placing the primary screen within the
// whole desktop, or nothing but a recording.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/export.h"
#include "platform/messages.h"

// One mouse record. Fixed-width fields, so the record is 28 bytes as the
// program's callers count it (sizeof is passed to SendInput).
struct MOUSEINPUT {
  int32_t dx;  // absolute units with MOUSEEVENTF_ABSOLUTE
  int32_t dy;
  uint32_t mouseData;  // wheel amount (signed, multiples of WHEEL_DELTA)
  uint32_t dwFlags;    // MOUSEEVENTF_*
  uint32_t time;       // 0: the backend stamps it
  uint32_t dwExtraInfo;
};

struct INPUT {
  uint32_t type;  // INPUT_MOUSE; other kinds are ignored
  MOUSEINPUT mi;
};
static_assert(sizeof(INPUT) == 28);

constexpr uint32_t INPUT_MOUSE = 0;

constexpr uint32_t MOUSEEVENTF_MOVE = 0x0001;
constexpr uint32_t MOUSEEVENTF_LEFTDOWN = 0x0002;
constexpr uint32_t MOUSEEVENTF_LEFTUP = 0x0004;
constexpr uint32_t MOUSEEVENTF_RIGHTDOWN = 0x0008;
constexpr uint32_t MOUSEEVENTF_RIGHTUP = 0x0010;
constexpr uint32_t MOUSEEVENTF_MIDDLEDOWN = 0x0020;
constexpr uint32_t MOUSEEVENTF_MIDDLEUP = 0x0040;
constexpr uint32_t MOUSEEVENTF_WHEEL = 0x0800;
constexpr uint32_t MOUSEEVENTF_ABSOLUTE = 0x8000;

constexpr int32_t WHEEL_DELTA = 120;
constexpr int32_t kAbsoluteInputMax = 65535;

// Delivers count records through the process's input backend, in order.
// Returns how many were delivered; 0 when size is not sizeof(INPUT), inputs
// is null or no backend could be opened. Records of another type than
// INPUT_MOUSE are skipped (not counted). Safe from any thread.
LUMENO_PLATFORM_API UINT SendInput(UINT count, const INPUT* inputs, int size);

namespace lumeno::platform {

// One way of delivering mouse records.
class LUMENO_PLATFORM_API InputBackend {
 public:
  virtual ~InputBackend();
  // "uinput", "xtest" or "record", for the log.
  virtual const char* Name() const = 0;
  // Delivers one INPUT_MOUSE record; false when the facility refused it.
  // Called with the process's input lock held, so never concurrently.
  virtual bool Send(const INPUT& input) = 0;
};

// A backend that keeps every record it is given and, when echo is set,
// prints each as one line ("move 1234 5678", "leftdown", "wheel 120", ...;
// the flags of a record in the order of their bits) for dry runs.
class LUMENO_PLATFORM_API InputRecorder : public InputBackend {
 public:
  explicit InputRecorder(std::FILE* echo = nullptr);
  const char* Name() const override { return "record"; }
  bool Send(const INPUT& input) override;
  // Room for count records, so that recording allocates nothing until then.
  void Reserve(size_t count);
  std::vector<INPUT> Records() const;
  // Records() and forgets them.
  std::vector<INPUT> TakeRecords();
  void Clear();

 private:
  mutable std::mutex mutex_;  // guards records_ against a reading thread
  std::vector<INPUT> records_;
  std::FILE* echo_;
};

// The text InputRecorder prints for a record (no newline).
LUMENO_PLATFORM_API std::string DescribeInput(const INPUT& input);

// Opens the backend named by choice: "uinput", "xtest" or "record" (which
// echoes to standard output); an empty choice picks uinput when /dev/uinput
// can be read and written, else XTest when an X display opens, else nothing. Logs the
// backend it opened, or why none could be. nullptr when the named backend
// cannot be opened.
LUMENO_PLATFORM_API std::unique_ptr<InputBackend> CreateInputBackend(std::string_view choice);

// The backend SendInput uses. Until one is installed, SendInput opens one
// with CreateInputBackend($LUMENO_INPUT) and keeps it for the process; when
// none opens, it tries again after 5 s, then after twice as long each time
// up to a minute. Installing a backend (not owned; it must outlive its use)
// returns the one installed before; nullptr goes back to the automatic one.
LUMENO_PLATFORM_API InputBackend* InstallInputBackend(InputBackend* backend);

// Opens SendInput's own backend now, unless one is installed or open, so
// that the first pen touch finds a device the desktop already knows (the
// uinput device needs a second to settle). Call it when pen input starts.
LUMENO_PLATFORM_API void StartInput();

}  // namespace lumeno::platform
