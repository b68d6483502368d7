// lumeno-replay: runs a camera source through the frame filter and the spot
// tracker with the settings of a data directory, and prints the pen input the
// tracker sends (or delivers it to the desktop). Headless: no window, no
// preview.
//
// An AVI file is read here and each sample goes straight to the filter, one
// at a time: the next frame is handed over only once the tracker has
// processed the last, so no frame is dropped and the output depends on the
// file alone. Unless --realtime is given the tracker runs on a replay clock
// that moves one frame interval of the file per frame, so taps, holds and
// double clicks come out as they were recorded however fast the machine is.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "AppDirectories.h"
#include "AppSettings.h"
#include "CameraCatalog.h"
#include "CameraDevicePath.h"
#include "CaptureGraph.h"
#include "MotionDetectFilter.h"
#include "SettingsStore.h"
#include "SpotTracker.h"
#include "Switches.h"
#include "VirtualCamera.h"
#include "platform/avi.h"
#include "platform/input.h"
#include "platform/mounts.h"
#include "platform/system.h"
#include "platform/ui.h"
#include "platform/utf8.h"

namespace {

using lumeno::capture::CCaptureGraph;
using lumeno::capture::CMotionDetectFilter;
using lumeno::capture::TCaptureFormat;
using lumeno::capture::TFrameSample;
using lumeno::tracking::CSpotTracker;

// Turns one command line into one replay: main parses the options, loads the settings, installs
// the input backend, catches the stop signals and calls the runner for the chosen source. The AVI
// runner pushes frames through a filter of its own and waits for the tracker after each. The
// device and virtual camera runners start a capture graph and share a loop that serves messages
// until a limit, a signal or a failure. Settings, clock, input backend and stop flag are
// process-wide, so each must be in place before the frames it affects.
constexpr int kExitOk = 0;
constexpr int kExitSourceFailure = 1;
constexpr int kExitUsage = 2;

// How long one frame may take in the tracker before the replay gives up.
constexpr auto kFrameProcessingLimit = std::chrono::seconds(10);
// The rate assumed for a file whose header states none.
constexpr uint64_t kDefaultFrameNs = 33'333'333;

constexpr char kUsage[] =
    "Usage: lumeno-replay SOURCE [OPTIONS]\n"
    "\n"
    "Runs camera frames through the frame filter and the spot tracker with the\n"
    "settings of a data directory and prints the pen input the tracker sends,\n"
    "one record a line (\"move X Y\" in absolute units 0..65535, \"leftdown\",\n"
    "\"leftup\", ...), or delivers it to the desktop.\n"
    "\n"
    "Sources (exactly one):\n"
    "  --device PATH       a V4L2 capture node (/dev/videoN) or a camera's device\n"
    "                      path in the Windows form (\\\\?\\usb#vid_...); the format\n"
    "                      is the settings' favourite format when the camera offers\n"
    "                      it, else 640 X 480 YUY2 at 30 frames per second\n"
    "  --avi FILE          an AVI file of YUY2 or MJPG frames, read directly; frames\n"
    "                      go one at a time and none is dropped\n"
    "  --virtual-camera    the virtual camera (a simulated camera watching a dim screen)\n"
    "    --script FILE     its pen: lines \"time_ms x y down|up\" in screen pixels\n"
    "    --mjpeg           its frames as MJPEG instead of YUY2\n"
    "    --fit-calibration map through a calibration fitted to it (not saved)\n"
    "\n"
    "Options:\n"
    "  --settings DIR      the data directory: Settings.ini (calibration, threshold,\n"
    "                      touch type, ...), the mask bitmaps and the spot-size files\n"
    "                      (default: the current directory). Nothing is written\n"
    "                      back: the directory is left as it was.\n"
    "  --input KIND        record (default): print each record on standard output;\n"
    "                      xtest or uinput: deliver the records to the desktop\n"
    "  --frames N          stop after N frames\n"
    "  --seconds S         stop after S seconds (of the file's time for --avi)\n"
    "  --touch pen|finger  the touch type instead of the stored one\n"
    "  --realtime          --avi only: pace the frames at the file's rate on the\n"
    "                      system clock (default: as fast as the tracker goes, on a\n"
    "                      clock that moves one frame interval per frame)\n"
    "  --help              this text\n"
    "\n"
    "The tracker's start-up check looks at the first 50 frames; the tracker sends\n"
    "no pen input during them, so a recording should begin with 50 frames that\n"
    "can be ignored.\n"
    "\n"
    "Exit status: 0 done, 1 the source or the input backend failed, 2 usage.\n";

enum class SourceKind { kNone, kDevice, kAvi, kVirtualCamera };

// The optional fields tell an option that was not given from one with a value, so a stored setting
// is replaced only on request. A source of kNone after parsing means none was named.
struct Options {
  SourceKind source = SourceKind::kNone;
  std::string sourcePath;
  std::optional<std::string> settingsDirectory;
  std::string input = "record";
  std::optional<int64_t> frames;
  std::optional<double> seconds;
  std::optional<int32_t> touchType;
  bool realtime = false;
  bool help = false;
  // The virtual camera's pen script, format and calibration.
  std::string script;
  bool mjpeg = false;
  bool fitCalibration = false;
};

// Messages go to standard error because standard output carries the pen records.
void Complain(const std::string& text) {
  std::fprintf(stderr, "lumeno-replay: %s\n", text.c_str());
}

// Accepts a whole decimal number above zero and nothing after it: "12" passes, while "", "12x",
// "0" and "-3" are refused. The caller's value is written only on success.
bool ParseCount(const char* text, int64_t* value) {
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old error would
  // otherwise refuse a good number.
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v <= 0) return false;
  *value = v;
  return true;
}

bool ParseSeconds(const char* text, double* value) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  // Written as negated comparisons so that "nan", for which every comparison is false, is refused
  // as well. The upper bound keeps the later conversion to nanoseconds and to a frame count within
  // 64 bits.
  if (errno != 0 || end == text || *end != '\0' || !(v > 0) || !(v < 1e9)) return false;
  *value = v;
  return true;
}

bool SetSource(Options& options, SourceKind kind, std::string path) {
  // A second source is refused even if it repeats the first, so the path and kind always belong
  // together.
  if (options.source != SourceKind::kNone) {
    Complain("give exactly one source");
    return false;
  }
  options.source = kind;
  options.sourcePath = std::move(path);
  return true;
}

// False (after saying why) for a command line that is not understood.
bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool hasValue = i + 1 < argc;
    // Only checks that another word follows. That word is then taken as the value whatever it
    // looks like: "--script --mjpeg" names a script called --mjpeg.
    auto needsValue = [&]() {
      if (!hasValue) Complain(std::string(arg) + " needs a value");
      return hasValue;
    };
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--virtual-camera") {
      if (!SetSource(options, SourceKind::kVirtualCamera, "")) return false;
    } else if (arg == "--realtime") {
      options.realtime = true;
    } else if (arg == "--script") {
      if (!needsValue()) return false;
      options.script = argv[++i];
    } else if (arg == "--mjpeg") {
      options.mjpeg = true;
    } else if (arg == "--fit-calibration") {
      options.fitCalibration = true;
    } else if (arg == "--device" || arg == "--avi") {
      if (!needsValue()) return false;
      const char* value = argv[++i];
      // An empty argument counts as a word and passes the check above, so it is caught here,
      // before it is recorded as the source.
      if (*value == '\0') {
        Complain(std::string(arg) + " needs a path");
        return false;
      }
      if (!SetSource(options, arg == "--avi" ? SourceKind::kAvi : SourceKind::kDevice, value))
        return false;
    } else if (arg == "--settings") {
      if (!needsValue()) return false;
      options.settingsDirectory = argv[++i];
    } else if (arg == "--input") {
      if (!needsValue()) return false;
      options.input = argv[++i];
      // Only the name is checked here; whether the backend can be opened is found out later, in
      // InputSink.
      if (options.input != "record" && options.input != "xtest" && options.input != "uinput") {
        Complain("--input takes record, xtest or uinput");
        return false;
      }
    } else if (arg == "--frames") {
      int64_t n = 0;
      if (!needsValue()) return false;
      if (!ParseCount(argv[++i], &n)) {
        Complain("--frames takes a positive whole number");
        return false;
      }
      options.frames = n;
    } else if (arg == "--seconds") {
      double s = 0;
      if (!needsValue()) return false;
      if (!ParseSeconds(argv[++i], &s)) {
        Complain("--seconds takes a positive number");
        return false;
      }
      options.seconds = s;
    } else if (arg == "--touch") {
      if (!needsValue()) return false;
      const std::string_view value = argv[++i];
      if (value == "pen") {
        options.touchType = kTouchTypePen;
      } else if (value == "finger") {
        options.touchType = kTouchTypeFinger;
      } else {
        Complain("--touch takes pen or finger");
        return false;
      }
    } else {
      Complain("unknown option " + std::string(arg));
      return false;
    }
  }
  // Help needs no source, so it skips the remaining checks. A bad option anywhere on the line has
  // already ended the parsing with an error.
  if (options.help) return true;
  if (options.source == SourceKind::kNone) {
    Complain("give a source: --device, --avi or --virtual-camera");
    return false;
  }
  // Checked after the loop, so --realtime may come before or after --avi.
  if (options.realtime && options.source != SourceKind::kAvi) {
    Complain("--realtime goes with --avi only");
    return false;
  }
  return true;
}

// --- Settings and input ------------------------------------------------------

// The directory given is the data directory as it is: no data volume that
// happens to be mounted takes its place.
class NoMounts final : public lumeno::platform::MountTable {
 public:
  std::vector<lumeno::platform::MountEntry> Entries() const override { return {}; }
};

// Without a calibration the tracker sends no pen input at all; that is said
// once, so that an empty output is not taken for a tracker that saw nothing.
// So is a settings file too large to be read.
void ReportUnusableSettings(const Options& options) {
  const std::string& file = lumeno::app::GetSettingsFilePath();
  if (ReadSettingsFile().Oversized()) {
    Complain(file + " is larger than " +
             std::to_string(lumeno::platform::profile::kMaxProfileFileBytes >> 20) +
             " MiB and is not read: every setting takes its default");
  }
  // This flag has its final loaded value only after LoadSettings, which is why the report is made
  // after it.
  if (PenControlEnabled.load() != 0) return;
  // The fitted calibration is made later, in RunVirtualCamera, which also turns the pen on; a
  // warning here would be wrong.
  if (options.source == SourceKind::kVirtualCamera && options.fitCalibration) return;
  if (ReadDisableLumenoMouseControl())
    Complain("pen input is off: " + file + " sets DisableLumenoMouseControl");
  else
    Complain("no usable calibration in " + file + ": no pen input will be sent");
}

bool SetUpSettings(const Options& options, AppSettings& settings) {
  // Without --settings this is the current directory, and it stays empty if that cannot be found
  // out; the message below then says "(none)".
  const std::optional<std::string> directory =
      options.settingsDirectory ? options.settingsDirectory : lumeno::platform::CurrentDirectory();
  if (!lumeno::app::SetUpAppDirectories(directory, lumeno::platform::TempDirectory(), NoMounts())) {
    Complain("cannot use the data directory " + directory.value_or("(none)"));
    return false;
  }
  // A replay reads the data directory and leaves it as it was: what the
  // tracker would store on the way (its minimum spot size) is not written.
  SetSettingsWritable(false);
  // Follows the write switch, so that it already holds during loading. Nothing here turns writing
  // on again, so it holds for the rest of the process.
  LoadSettings(settings);
  ReportUnusableSettings(options);
  // Has to come after loading, which fills in the stored touch type, and before ApplySettings
  // passes the value to the tracker.
  if (options.touchType) settings.touchType = *options.touchType;
  return true;
}

// What the main window hands the tracker from the loaded settings.
void ApplySettings(const AppSettings& settings, CSpotTracker& tracker) {
  // The AVI runner calls this before tracking starts. The graph runners can do so only after the
  // graph has started, because the tracker belongs to the graph's filter.
  tracker.SetLumaThreshold(settings.yThreshold);
  tracker.SetFixedBlobTime(settings.fixedBlobTime);
  tracker.SetSpotProportion(settings.spotProportion);
  tracker.SetEraserMultiple(settings.eraserMultiples);
  tracker.SetTouchType(settings.touchType);
  tracker.SetGuideLine(0, settings.firstGuideLineRow, settings.firstGuideLineVisible != 0);
  tracker.SetGuideLine(1, settings.secondGuideLineRow, settings.secondGuideLineVisible != 0);
  // A replay must leave the data directory's masks as they were.
  tracker.SetNoSaveMasks(true);
}

// The records go to standard output through a recorder whose memory is
// emptied as the run goes, or to the desktop through a real backend.
class InputSink {
 public:
  bool Open(const std::string& kind) {
    if (kind == "record") {
      recorder_ = std::make_unique<lumeno::platform::InputRecorder>(stdout);
      // Forget empties the recorder as the run goes on, so this room serves again and again.
      recorder_->Reserve(1024);
      previous_ = lumeno::platform::InstallInputBackend(recorder_.get());
      return true;
    }
    // The record kind never gets here. An unavailable backend comes back as null, and nothing has
    // been installed by then.
    backend_ = lumeno::platform::CreateInputBackend(kind);
    if (!backend_) return false;
    previous_ = lumeno::platform::InstallInputBackend(backend_.get());
    return true;
  }
  // The body runs before the members are destroyed, so the earlier backend is back in place before
  // the one used here is freed.
  ~InputSink() { lumeno::platform::InstallInputBackend(previous_); }
  // Forgets the records printed so far.
  void Forget() {
    // With a real backend there is no recorder and nothing to forget.
    if (recorder_) recorder_->Clear();
  }

 private:
  std::unique_ptr<lumeno::platform::InputRecorder> recorder_;
  std::unique_ptr<lumeno::platform::InputBackend> backend_;
  lumeno::platform::InputBackend* previous_ = nullptr;
};

// Written by the signal handler and polled by the replay loops, which then finish their normal
// shutdown. The handler does no more than store, since few functions may be called from one.
std::atomic<int> stopRequested{0};

void OnStopSignal(int) { stopRequested.store(1); }

void CatchStopSignals() {
  // The braces clear the flags too: the handler stays installed after the first signal, so a
  // second Ctrl+C merely sets the flag again.
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// --- AVI files -----------------------------------------------------------------

// The time the tracker and pen input see while a file is replayed.
class ReplayClock final : public lumeno::platform::Clock {
 public:
  explicit ReplayClock(uint64_t startNs) : now_(startNs) {}
  uint64_t NowNanoseconds() const override { return now_.load(); }
  void Set(uint64_t ns) { now_.store(ns); }

 private:
  // Atomic because the thread that feeds the frames sets the time while the tracker reads it on
  // another.
  std::atomic<uint64_t> now_;
};

// Swaps in the replay clock for the length of a scope. A null clock leaves the system's alone,
// which is how --realtime is done. It cannot be copied, since two copies would both put the old
// clock back.
class ScopedReplayClock {
 public:
  explicit ScopedReplayClock(const ReplayClock* clock)
      : installed_(clock != nullptr),
        previous_(installed_ ? lumeno::platform::SetClock(clock) : nullptr) {}
  ~ScopedReplayClock() {
    if (installed_) lumeno::platform::SetClock(previous_);
  }
  ScopedReplayClock(const ScopedReplayClock&) = delete;
  ScopedReplayClock& operator=(const ScopedReplayClock&) = delete;

 private:
  // Must be declared before previous_: members are initialised in this order, and the other one's
  // initialiser reads this flag.
  bool installed_;
  const lumeno::platform::Clock* previous_;
};

uint64_t FrameIntervalNs(const lumeno::platform::AviStreamHeader& header) {
  // Either field may be zero in a file; a zero rate would also be a division by zero below.
  if (header.rate == 0 || header.scale == 0) return kDefaultFrameNs;
  // The header gives the rate as a fraction, rate / scale. For 30000 / 1001 this is 1,000,000,000
  // * 1001 / 30000 = 33,366,666 ns. The first factor is 64 bits wide because the product does not
  // fit in 32.
  const uint64_t ns = uint64_t{1'000'000'000} * header.scale / header.rate;
  // A rate of more than one frame per nanosecond rounds down to 0, which would stop the replay
  // clock and divide by zero in FramesToReplay.
  return ns > 0 ? ns : kDefaultFrameNs;
}

// The number of frames of the file the limits let through.
uint32_t FramesToReplay(const Options& options, uint32_t inFile, uint64_t intervalNs) {
  // Kept in 64 bits so that a huge --frames is compared at full width. The result never exceeds
  // the file's own count, so the final cast loses nothing.
  uint64_t frames = inFile;
  if (options.frames) frames = std::min<uint64_t>(frames, static_cast<uint64_t>(*options.frames));
  if (options.seconds) {
    // Rounded up, so every frame that starts before the limit counts. With one second at
    // 33,333,333 ns the quotient is just over 30 and gives 31: frame 30 starts at 999,999,990 ns.
    const double within = std::ceil(*options.seconds * 1e9 / static_cast<double>(intervalNs));
    frames = std::min<uint64_t>(frames, static_cast<uint64_t>(within));
  }
  return static_cast<uint32_t>(frames);
}

bool WaitUntilProcessed(const CSpotTracker& tracker, int64_t frames) {
  // Uses the steady clock and not the platform's, since the replay clock stands still during this
  // wait and the deadline would never pass.
  const auto deadline = std::chrono::steady_clock::now() + kFrameProcessingLimit;
  // The count is the total since tracking began, so the caller passes a running total and not 1
  // for each frame.
  while (tracker.TotalFrames() < frames) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return true;
}

int ReplayAvi(const Options& options, const AppSettings& settings, InputSink& input) {
  lumeno::platform::AviReader reader;
  if (!reader.Open(options.sourcePath)) {
    Complain("cannot read " + options.sourcePath + ": " + reader.LastErrorText());
    return kExitSourceFailure;
  }
  const lumeno::platform::AviBitmapFormat& format = reader.Format();
  const uint32_t compression = format.compression;
  if (compression != lumeno::capture::kFourCcYuy2 && compression != lumeno::capture::kFourCcMjpg) {
    Complain(options.sourcePath + " holds neither YUY2 nor MJPG frames");
    return kExitSourceFailure;
  }
  const int32_t width = format.width;
  // A bitmap header may state a negative height to mark rows stored from the top down; only the
  // size matters here.
  const int32_t height = std::abs(format.height);
  // Checked before the size is used for the output buffer and before the filter sees it.
  if (width <= 0 || height <= 0 || width > lumeno::tracking::kMaxTrackedWidth ||
      height > lumeno::tracking::kMaxTrackedHeight) {
    Complain("the tracker does not take frames of " + std::to_string(width) + " x " +
             std::to_string(height));
    return kExitSourceFailure;
  }

  // One buffer of the largest sample's size serves the whole file, so no frame needs an allocation
  // of its own.
  uint32_t largest = 0;
  for (uint32_t i = 0; i < reader.SampleCount(); ++i)
    largest = std::max(largest, reader.SampleBytes(i));
  // At least one byte, so that a file without samples, or with only empty ones, still has a buffer
  // to point to.
  std::vector<uint8_t> sample(std::max<uint32_t>(largest, 1));
  // Two bytes for each pixel: 640 x 480 takes 614,400. The cast widens the product before it can
  // overflow.
  std::vector<uint8_t> output(static_cast<size_t>(width) * height * 2);

  const uint64_t intervalNs = FrameIntervalNs(reader.StreamHeader());
  // Replay time begins at the system clock's present reading, so a time taken before the swap is
  // never later than the first frame's.
  const uint64_t startNs = lumeno::platform::MonotonicClock().NowNanoseconds();
  ReplayClock replayClock(startNs);
  // Declared before the filter so that it is destroyed after it: the tracker sees one clock from
  // its creation to its end.
  const ScopedReplayClock installed(options.realtime ? nullptr : &replayClock);

  CMotionDetectFilter filter;
  CSpotTracker& tracker = filter.Tracker();
  ApplySettings(settings, tracker);
  if (!filter.StartTracking(nullptr, width, height)) {
    Complain("the tracker does not take frames of " + std::to_string(width) + " x " +
             std::to_string(height));
    return kExitSourceFailure;
  }

  // The limit counts frames of the file, so a frame the filter refuses uses up one of them.
  const uint32_t frames = FramesToReplay(options, reader.SampleCount(), intervalNs);
  const auto wallStart = std::chrono::steady_clock::now();
  int64_t processed = 0;
  int64_t refused = 0;
  int result = kExitOk;
  // The stop flag is looked at between frames, so an interrupted replay still stops the tracker
  // and prints its summary.
  for (uint32_t i = 0; i < frames && stopRequested.load() == 0; ++i) {
    uint32_t bytes = 0;
    if (!reader.ReadSample(i, sample.data(), static_cast<uint32_t>(sample.size()), &bytes)) {
      Complain("cannot read frame " + std::to_string(i) + ": " + reader.LastErrorText());
      result = kExitSourceFailure;
      break;
    }
    if (options.realtime) {
      // Sleeps until a time counted from the start, so small delays do not add up. When the
      // tracker falls behind, the wait is over at once and no frame is skipped.
      std::this_thread::sleep_until(wallStart + std::chrono::nanoseconds(intervalNs * i));
    } else {
      // Set before the frame is handed over, so the tracker reads this frame's time while working
      // on it. The index counts refused frames too, so a bad one leaves a gap of one interval
      // instead of shifting the rest.
      replayClock.Set(startNs + intervalNs * i);
    }
    const TFrameSample frame{compression, width, height, sample.data(), bytes, false};
    // A refused frame is not counted as processed: waiting for it would run into the time limit.
    // The replay goes on with the next one.
    if (!filter.Transform(frame, output.data(), output.size())) {
      ++refused;
      continue;
    }
    // The tracker works on its own thread. Waiting here also leaves the sample and output buffers
    // free to be used again for the next frame.
    if (!WaitUntilProcessed(tracker, ++processed)) {
      Complain("the tracker did not process frame " + std::to_string(i));
      result = kExitSourceFailure;
      break;
    }
    // The tracker is done with this frame, so its records are already printed and can go.
    input.Forget();
  }
  tracker.Stop();
  // The summary goes to standard error so that the output holds nothing but records.
  std::fprintf(stderr, "lumeno-replay: %" PRId64 " frames processed, %" PRId64 " refused\n",
               processed, refused);
  return result;
}

// --- Capture devices ---------------------------------------------------------

struct DeviceChoice {
  std::string node;
  TCaptureFormat format;
};

// A node is opened as it is; a device path is looked up among the accepted
// cameras. The format is the favourite one when the camera offers it.
std::optional<DeviceChoice> ChooseDevice(const std::string& path, const AppSettings& settings) {
  lumeno::capture::CCameraCatalog catalog;
  const std::string favourite = lumeno::platform::WideToUtf8(settings.favoriteVideoFormat);
  // True when the path starts with /dev/. Anything else is compared as a device path through
  // SamePath.
  const bool isNode = path.rfind("/dev/", 0) == 0;
  for (const lumeno::capture::CameraRecord& camera : catalog.Cameras()) {
    const bool match =
        isNode ? camera.deviceNode == path : lumeno::capture::SamePath(camera.devicePath, path);
    if (!match) continue;
    // A camera found by its node gets the favourite format as well, because the format is looked
    // up by the device path of the record found.
    return DeviceChoice{camera.deviceNode, lumeno::capture::CaptureFormatOf(catalog.FormatOrDefault(
                                               camera.devicePath, favourite))};
  }
  // An unlisted device path leads to no node that could be opened. An unlisted node can still be
  // tried, with the default format.
  if (!isNode) return std::nullopt;
  return DeviceChoice{path,
                      lumeno::capture::CaptureFormatOf(lumeno::capture::DefaultCameraFormat())};
}

bool DeviceLimitReached(const Options& options, const CSpotTracker& tracker,
                        std::chrono::steady_clock::time_point start) {
  // Counts frames the tracker has finished. The capture goes on by itself between two looks, so
  // the final total can be above the limit.
  if (options.frames && tracker.TotalFrames() >= *options.frames) return true;
  if (options.seconds) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed.count() >= *options.seconds) return true;
  }
  return false;
}

// Serves this thread's messages (the capture failure) while the pipeline
// runs, until a limit, a stop signal or a failure.
void RunUntilDone(const Options& options, const CSpotTracker& tracker, InputSink& input,
                  const bool& failed) {
  // The time limit runs from here, after the capture has started, so a slow camera start does not
  // use it up.
  const auto start = std::chrono::steady_clock::now();
  while (stopRequested.load() == 0 && !failed && !DeviceLimitReached(options, tracker, start)) {
    MSG msg;
    while (PeekMessage(&msg, PM_REMOVE)) DispatchMessage(&msg);
    // Done in every round, because a device may run without a limit and the recorder would grow
    // with it.
    input.Forget();
    // Keeps the loop from using a whole processor; a limit, signal or failure is noticed about 2
    // ms late at most, apart from the time spent on messages.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

int RunDevice(const Options& options, const AppSettings& settings, InputSink& input) {
  const std::optional<DeviceChoice> device = ChooseDevice(options.sourcePath, settings);
  if (!device) {
    Complain("no accepted camera has the device path " + options.sourcePath);
    return kExitSourceFailure;
  }
  // A pipeline that fails to start has already made a tracker of its own,
  // which writes the masks back as it goes; a node that cannot be opened is
  // caught before that.
  if (::access(device->node.c_str(), R_OK | W_OK) != 0) {
    Complain("cannot open " + device->node + ": " + std::strerror(errno));
    return kExitSourceFailure;
  }
  // The window's handler refers to this variable, so the window is destroyed on every way out
  // before it goes. The handler runs inside DispatchMessage on this same thread, so a plain bool
  // is enough.
  bool failed = false;
  const HWND notify = CreateMessageWindow([&failed](HWND, UINT message, WPARAM, LPARAM) -> LRESULT {
    if (message == lumeno::kMsgCaptureFailed) failed = true;
    return 0;
  });
  CCaptureGraph graph;
  if (!graph.Start(lumeno::capture::V4l2Source(device->node), device->format, nullptr, notify)) {
    Complain("cannot capture from " + device->node + ": " + graph.PipelineError());
    DestroyWindow(notify);
    return kExitSourceFailure;
  }
  CSpotTracker& tracker = graph.Filter()->Tracker();
  // The tracker comes from the started graph, so frames may already be arriving while these
  // settings are applied.
  ApplySettings(settings, tracker);
  RunUntilDone(options, tracker, input, failed);
  // The count and the error text are read while the graph still runs, before Stop takes the
  // pipeline down.
  const int64_t processed = tracker.TotalFrames();
  const std::string error = graph.PipelineError();
  graph.Stop();
  // Destroyed after the graph has stopped, so a failure reported during the shutdown still has a
  // window to go to.
  DestroyWindow(notify);
  std::fprintf(stderr, "lumeno-replay: %" PRId64 " frames processed\n", processed);
  if (failed) {
    Complain("capture failed: " + error);
    return kExitSourceFailure;
  }
  return kExitOk;
}

// --- The virtual camera ------------------------------------------------------

// The projected desktop the virtual camera looks at when no window of ours
// is shown: a dim, even screen.
void GrabDimScreen(lumeno::platform::ScreenImage& into) {
  into.width = 1024;
  into.height = 768;
  // One grey, 40 in each channel, for all 786,432 pixels.
  into.pixels.assign(static_cast<size_t>(into.width) * into.height, 0x282828);
}

int RunVirtualCamera(const Options& options, const AppSettings& settings, InputSink& input) {
  lumeno::capture::VirtualCameraSetup setup;
  setup.compression = options.mjpeg ? lumeno::capture::kFourCcMjpg : lumeno::capture::kFourCcYuy2;
  setup.grabScreen = GrabDimScreen;
  if (!options.script.empty()) {
    lumeno::sim::PenScriptError error;
    std::optional<lumeno::sim::PenScript> script =
        lumeno::sim::PenScript::Load(options.script, &error);
    // A script that cannot be used ends the run before a camera exists, and the message names the
    // line at fault.
    if (!script) {
      Complain("the pen script " + options.script + " is not usable (line " +
               std::to_string(error.line) + ": " + error.message + ")");
      return kExitSourceFailure;
    }
    // Without --script the setup keeps its own default script.
    setup.script = std::move(*script);
  }
  lumeno::capture::CVirtualCamera camera(std::move(setup));
  if (!camera.Valid()) {
    Complain("the virtual camera cannot be set up");
    return kExitSourceFailure;
  }
  if (options.fitCalibration) {
    // Fits the process-wide calibration in memory, after the settings were loaded so that loading
    // cannot overwrite it, and before any frame reaches the tracker.
    if (!lumeno::capture::FitCalibrationToVirtualCamera(camera, CalibrationSet::Instance())) {
      Complain("the calibration cannot be fitted to the virtual camera");
      return kExitSourceFailure;
    }
    // Loading may have left the pen off for want of a calibration; with the fitted one in place it
    // has to be turned on by hand.
    PenControlEnabled.store(1);
  }
  bool failed = false;
  const HWND notify = CreateMessageWindow([&failed](HWND, UINT message, WPARAM, LPARAM) -> LRESULT {
    if (message == lumeno::kMsgCaptureFailed) failed = true;
    return 0;
  });
  CCaptureGraph graph;
  if (!graph.Start(camera.SourceElement(), camera.Format(), nullptr, notify)) {
    Complain("cannot capture from the virtual camera: " + graph.PipelineError());
    DestroyWindow(notify);
    return kExitSourceFailure;
  }
  CSpotTracker& tracker = graph.Filter()->Tracker();
  ApplySettings(settings, tracker);
  tracker.SetNoSaveMasks(true);
  // The camera starts only now, so its first frame already meets a tracker with the threshold and
  // touch type set.
  camera.Start(graph.Source());
  RunUntilDone(options, tracker, input, failed);
  // The source stops before the graph it feeds, so no frame is pushed into a pipeline that is
  // shutting down.
  camera.Stop();
  const int64_t processed = tracker.TotalFrames();
  graph.Stop();
  DestroyWindow(notify);
  std::fprintf(stderr, "lumeno-replay: %" PRId64 " frames processed\n", processed);
  return failed ? kExitSourceFailure : kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "Try lumeno-replay --help.\n");
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  AppSettings settings;
  // An unusable data directory counts as a source failure, status 1; status 2 is kept for the
  // command line.
  if (!SetUpSettings(options, settings)) return kExitSourceFailure;
  // Lives in main, so the backend stays installed until the runner has returned and its tracker is
  // gone.
  InputSink input;
  if (!input.Open(options.input)) {
    Complain("cannot open the " + options.input + " input backend");
    return kExitSourceFailure;
  }
  // Installed before any source is opened, so a Ctrl+C during a slow start is remembered and ends
  // the run as soon as its loop begins.
  CatchStopSignals();
  switch (options.source) {
    case SourceKind::kAvi:
      return ReplayAvi(options, settings, input);
    case SourceKind::kDevice:
      return RunDevice(options, settings, input);
    case SourceKind::kVirtualCamera:
      return RunVirtualCamera(options, settings, input);
    // ParseOptions lets no run without a source get this far; the branch gives the function a
    // result for every value.
    default:
      return kExitUsage;
  }
}
