/*
 * Runs a screen calibration as a state machine that moves on by one camera frame at a time. Frames
 * reach ProcessFrame either through a message to the pattern window or, in a simulation, from a
 * thread that reads a video; each is reduced to luma_ and handed to the current phase. The phases
 * settle the brightness, sum white and black screens, blink two groups of border squares to locate
 * the screen, then capture and match the two pattern halves. Each phase leaves its images and
 * masks in members that later phases read, so their order is fixed. A failed first attempt is
 * repeated once, and EndCalibrating closes the run and posts the result.
 */
#include "AutoCalibrator.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cwchar>
#include <filesystem>
#include <system_error>

#include "BitmapOutput.h"
#include "Dib.h"
#include "Directories.h"
#include "LumaImage.h"
#include "platform/surface.h"
#include "platform/ui.h"
#include "platform/utf8.h"

using lumeno::platform::Surface;

namespace {

constexpr UINT_PTR kWatchdogTimer = 1;
constexpr UINT kWatchdogPeriodMs = 1000;
constexpr UINT kSimulationTickMs = 10;
constexpr int kDebugWindowWidth = 640;
constexpr int kDebugWindowHeight = 480;
constexpr uint8_t kContrastForCalibration = 170;

// Frame counts of the phases.
constexpr int kBrightnessMinFrames = 60;
// Upper limit for the brightness phase: a camera that cannot reach the target still moves on after
// this many frames.
constexpr int kBrightnessMaxFrames = 300;
constexpr int kBrightnessTolerance = 10;
// Frames skipped after the screen changes, so that the display and the camera have caught up
// before anything is measured.
constexpr int kSettleFrames = 15;
constexpr int kSumLastFrame = 29;
constexpr int kSumDoneFrame = 30;
constexpr int kSquareHalfFrames = 31;
constexpr int kSquareCycles = 3;

// std::tm stops at whole seconds, so the milliseconds used in the video name are kept beside it.
struct LocalTime {
  std::tm tm{};
  int milliseconds = 0;
};

LocalTime Now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  LocalTime t;
  localtime_r(&seconds, &t.tm);
  t.milliseconds = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  return t;
}

// The arguments go through C varargs, so pass plain values and wchar_t pointers, not std::wstring.
// Text that does not fit the buffer makes swprintf return a negative number, and the result is
// then an empty string rather than a shortened one.
template <typename... Args>
std::wstring Format(const wchar_t* format, Args... args) {
  wchar_t buffer[kPathBufferChars * 2];
  const int n = std::swprintf(buffer, sizeof buffer / sizeof buffer[0], format, args...);
  return n < 0 ? std::wstring() : std::wstring(buffer, static_cast<size_t>(n));
}

// tm counts years from 1900 and months from 0: tm_year 100 with tm_mon 0 is written as 2000_01.
std::wstring RunDirectory(const LocalTime& t) {
  return Format(L"%ls/AutoCalibrate/%04d_%02d_%02d_%02d_%02d_%02d", ALGOAPI_GetIntermediateDir(),
                t.tm.tm_year + 1900, t.tm.tm_mon + 1, t.tm.tm_mday, t.tm.tm_hour, t.tm.tm_min,
                t.tm.tm_sec);
}

// Also serves as the reset between measurements. The element size is passed in bytes, and a frame
// left without data is not filled.
template <typename T>
void SizeAndClear(CImageFrameT<T>& frame, int width, int height) {
  frame.Create(width, height, sizeof(T));
  if (frame.Data() != nullptr) std::fill_n(frame.Data(), frame.Count(), T{0});
}

size_t PixelCount(const CImageFrameT<unsigned char>& image) {
  return static_cast<size_t>(image.Width()) * image.Height();
}

// sum += image where the mask is set (all of it without a mask of that size).
void Accumulate(CImageFrameT<unsigned short>& sum, const CImageFrameT<unsigned char>& image,
                const CImageFrameT<unsigned char>* mask) {
  const size_t n = std::min(PixelCount(image), static_cast<size_t>(sum.Count()));
  const bool masked = mask != nullptr && static_cast<size_t>(mask->Count()) >= n;
  unsigned short* s = sum.Data();
  const unsigned char* v = image.Data();
  // The 16-bit sums do not saturate, so the phases limit how many frames they add. The longest is
  // a square group with 3 cycles of 15 frames: 45 * 255 = 11475, well below 65535.
  for (size_t i = 0; i < n; ++i)
    if (!masked || mask->Data()[i] != 0) s[i] = static_cast<unsigned short>(s[i] + v[i]);
}

}  // namespace

// The window of a simulated calibration: each camera image and the
// intermediate pictures, scaled to 640 x 480, and marker labels.
class CAutoCalibratorImpl2::CDebugWindow final : public ICalibrateDebugView {
 public:
  // Without a surface the object still exists, but ShowImage and Label return at once, so callers
  // need not check.
  CDebugWindow() : surface_(Surface::Create(nullptr)) {
    if (!surface_) return;
    surface_->SetArea(RECT{0, 0, kDebugWindowWidth, kDebugWindowHeight});
    surface_->Show();
  }

  void ShowImage(const CImageFrameT<unsigned char>& image) override {
    if (!surface_ || image.Width() <= 0 || image.Height() <= 0) return;
    // Label scales with these sizes, so an image has to be shown before labels can be placed on
    // it.
    imageWidth_ = image.Width();
    imageHeight_ = image.Height();
    if (StretchToDib(image, dib_) != 1) return;
    dib_.Draw(surface_.get(), kDebugWindowWidth, kDebugWindowHeight);
  }

  void Label(int x, int y, const std::wstring& text) override {
    if (!surface_ || imageWidth_ <= 0 || imageHeight_ <= 0) return;
    // Image to window coordinates: x = 320 in an image 1280 wide lands at 320 * 640 / 1280 = 160.
    const int sx = x * kDebugWindowWidth / imageWidth_;
    const int sy = y * kDebugWindowHeight / imageHeight_;
    surface_->FillRect(RECT{sx, sy, sx + 1, sy + 1}, RGB(0, 255, 0));
    const lumeno::platform::Font font{"Arial", 12, FW_NORMAL};
    surface_->Text(RECT{sx + 2, sy - 6, sx + 60, sy + 8}, text, font, RGB(255, 0, 0), DT_LEFT);
  }

 private:
  std::shared_ptr<Surface> surface_;
  CDib dib_;
  int imageWidth_ = 0;
  int imageHeight_ = 0;
};

// The size is set here already because ViewCalibratePattern may build a pattern from it before any
// run has started.
CAutoCalibratorImpl2::CAutoCalibratorImpl2()
    : screenSize_{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)} {}

// The simulation thread uses the other members, so it is told to quit and joined before they are
// torn down. The timer and the cursor are released while window_ and surface_ still exist.
CAutoCalibratorImpl2::~CAutoCalibratorImpl2() {
  if (simulating_.load() && simulationThreadId_.load() != 0)
    PostThreadMessage(simulationThreadId_.load(), WM_QUIT, 0, 0);
  JoinSimulationThread();
  recorder_.Close();
  StopWatchdog();
  RestoreCursor();
  surface_.reset();
  if (window_ != nullptr) DestroyWindow(window_);
}

// Built afresh at each use because the view is handed out only during a simulation; the phases
// pass the result on to the geometry and corner code before calling it.
CalibrateDebug CAutoCalibratorImpl2::Debug() const {
  CalibrateDebug debug;
  debug.level = debugLevel_;
  debug.view = simulating_.load() ? debugWindow_.get() : nullptr;
  return debug;
}

// ---- the pattern window ----

void CAutoCalibratorImpl2::EnsurePatternWindow() {
  // The window and its surface are created once and reused by later runs, while the area is set on
  // each call to follow the present screen size.
  if (window_ == nullptr)
    window_ = CreateMessageWindow(
        [this](HWND w, UINT m, WPARAM wp, LPARAM lp) { return WindowProc(w, m, wp, lp); });
  if (!surface_) surface_ = Surface::Create(window_);
  if (surface_)
    surface_->SetArea(RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)});
}

void CAutoCalibratorImpl2::ShowPatternWindow() {
  EnsurePatternWindow();
  if (surface_) surface_->ShowFullScreen();
}

LRESULT CAutoCalibratorImpl2::WindowProc(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_KEYUP:
      // This also closes a pattern shown by ViewCalibratePattern. No run is active then, so
      // EndCalibrating returns without posting a result.
      if (wParam == VK_ESCAPE && surface_ && surface_->IsVisible()) {
        surface_->Hide();
        EndCalibrating();
      }
      return 0;
    case WM_TIMER:
      if (wParam != kWatchdogTimer) return 0;
      // A tick sets the flag and each frame clears it, so the run ends at the second tick in a row
      // without a frame between them. With a period of 1000 ms that is roughly one to two seconds
      // after the last frame.
      if (watchdogFlag_)
        EndCalibrating();
      else
        watchdogFlag_ = true;
      return 0;
    // lParam carries the address of the frame, which must still be valid when this message is
    // handled.
    case kMsgCalibrateFrame:
      watchdogFlag_ = false;
      return ProcessFrame(reinterpret_cast<const CImageFrameT<unsigned short>*>(lParam));
    default:
      return 0;
  }
}

// Stopping first keeps a single timer, and clearing the flag gives the new run a full period
// before a missing frame counts.
void CAutoCalibratorImpl2::RestartWatchdog() {
  StopWatchdog();
  watchdogSet_ = SetTimer(window_, kWatchdogTimer, kWatchdogPeriodMs) != 0;
  watchdogFlag_ = false;
}

void CAutoCalibratorImpl2::StopWatchdog() {
  if (watchdogSet_) KillTimer(window_, kWatchdogTimer);
  watchdogSet_ = false;
}

// The cursor is hidden once per live run and shown once when it ends, so
// repeated ends cannot leave it shown for the next run.
void CAutoCalibratorImpl2::HideCursor() {
  if (surface_) surface_->SetCursorHidden(true);
  cursorHidden_ = true;
}

void CAutoCalibratorImpl2::RestoreCursor() {
  if (!cursorHidden_) return;
  if (surface_) surface_->SetCursorHidden(false);
  cursorHidden_ = false;
}

void CAutoCalibratorImpl2::FillWindow(COLORREF colour) {
  if (surface_) surface_->Fill(colour);
}

// ---- starting and ending ----

void CAutoCalibratorImpl2::StartRunDirectory() {
  // Both names come from one reading of the clock, so the directory and the video inside it carry
  // the same time.
  const LocalTime t = Now();
  calibrationDirectory_ = RunDirectory(t);
  videoPath_ = Format(L"%ls/AutoCalibrate_%04d%02d%02d-%02d%02d%02d%03d_(%dX%d_%u).avi",
                      calibrationDirectory_.c_str(), t.tm.tm_year + 1900, t.tm.tm_mon + 1,
                      t.tm.tm_mday, t.tm.tm_hour, t.tm.tm_min, t.tm.tm_sec, t.milliseconds,
                      screenSize_.cx, screenSize_.cy, static_cast<unsigned>(target_));
}

// Each attempt writes into its own subdirectory, 1 or 2, so a repeat does not overwrite the images
// of the first try.
void CAutoCalibratorImpl2::StartAttemptDirectory() {
  SetCurrentDebugDirectory(Format(L"%ls/%d", calibrationDirectory_.c_str(), attempt_).c_str());
}

int CAutoCalibratorImpl2::StartCalibrating(HWND notifyWindow, E_AutoCalibratePattern pattern,
                                           unsigned char target, CHANGECAMERAPARAMSPROC callback,
                                           void* context, int keepFiles, int recordVideo) {
  // Checked first: a start during a run must not change that run.
  if (busy_.load()) return 0;
  // busy_ can be false while a finished simulation thread is still unjoined. Waiting here keeps it
  // from touching members that are set up below.
  JoinSimulationThread();
  keepFiles_ = keepFiles;
  recordVideo_ = recordVideo;
  callback_ = callback;
  context_ = context;
  // Reset for each run because a failed first attempt enlarges it.
  borderSquareSize_ = 30;
  brightnessCalls_ = 0;
  target_ = target;
  brightnessRequests_ = true;
  testMode_ = false;

  ShowPatternWindow();
  // Assumed until a phase decides otherwise, so a run stopped by Escape, the watchdog or the
  // caller reports an interruption.
  resultCode_ = kCalibrateInterrupted;
  notifyWindow_ = notifyWindow;
  RestartWatchdog();
  phase_ = kPhaseStart;
  frameCounter_ = 0;
  busy_ = true;
  simulating_ = false;

  // Has to precede StartRunDirectory, which writes the screen size into the video name.
  screenSize_ = SIZE{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  StartRunDirectory();
  patternKind_ = pattern;
  HideCursor();
  attempt_ = 1;
  StartAttemptDirectory();
  if (recordVideo_) recorder_.Open(videoPath_.c_str());
  return 1;
}

// Ends either kind of run. A live run is closed here directly; a simulation is only asked to quit,
// and its own thread clears busy_ on the way out. With no run active, just the cursor is restored
// and no message is posted.
void CAutoCalibratorImpl2::EndCalibrating() {
  RestoreCursor();
  if (!busy_.load()) return;
  if (simulating_.load()) {
    const uint32_t thread = simulationThreadId_.load();
    if (thread != 0) PostThreadMessage(thread, WM_QUIT, 0, 0);
  } else {
    if (surface_) surface_->Hide();
    StopWatchdog();
    busy_ = false;
    // The recording lies inside the run directory, so it is closed before that directory may be
    // removed. Files are deleted only after a success with keepFiles_ at 0; a failed run keeps
    // them for study.
    recorder_.Close();
    if (resultCode_ == kCalibrateSuccess && keepFiles_ == 0) {
      std::error_code ignored;
      std::filesystem::remove_all(
          std::filesystem::path(lumeno::platform::WideToUtf8(calibrationDirectory_)), ignored);
    }
  }
  // wParam is the result code, and lParam tells a simulation (1) from a live run (0).
  if (notifyWindow_ != nullptr)
    PostMessage(notifyWindow_, kMsgCalibrateFinished, static_cast<WPARAM>(resultCode_.load()),
                simulating_.load() ? 1 : 0);
  // A simulation ended from another thread is over when this returns.
  if (simulating_.load() && std::this_thread::get_id() != simulation_.get_id())
    JoinSimulationThread();
}

// ---- frames ----

int CAutoCalibratorImpl2::ProcessFrame(const CImageFrameT<unsigned short>* frame) {
  if (frame == nullptr) return 0;
  if (Live() && recordVideo_ && recorder_.IsOpen())
    recorder_.WriteFrame(frame->Data(), frame->Count() * 2);
  LumaOf(*frame, luma_);
  if (!Live() && debugWindow_) debugWindow_->ShowImage(luma_);
  // The brightness test bypasses the phases: frames only feed the brightness requests until a new
  // start clears testMode_.
  if (testMode_) {
    BrightnessStep();
    return 1;
  }
  RunPhase();
  return phase_ == kPhaseDone ? 0 : 1;
}

void CAutoCalibratorImpl2::RunPhase() {
  switch (phase_.load()) {
    case kPhaseStart:
      RunStart();
      break;
    case kPhaseBrightness:
      RunBrightness();
      break;
    case kPhaseWhite:
      RunWhiteOrBlack(true);
      break;
    case kPhaseBlack:
      RunWhiteOrBlack(false);
      break;
    case kPhaseFirstSquares:
      RunSquares(0);
      break;
    case kPhaseSecondSquares:
      RunSquares(1);
      break;
    case kPhaseBackground:
      RunBackground();
      break;
    case kPhaseUpperHalf:
      RunPatternHalf(true);
      break;
    case kPhaseLowerHalf:
      RunPatternHalf(false);
      break;
    case kPhaseFinish:
      RunFinish();
      break;
    // A finished run ends up here, so frames that still arrive after it change nothing.
    default:
      break;
  }
}

// Compares the mean luma with the target and returns the absolute difference, which is at most 255
// and so fits the callback's byte. With target 128 and mean 100 it asks for an increase of 28. An
// empty image counts as mean 0.
int CAutoCalibratorImpl2::BrightnessStep() {
  const size_t n = PixelCount(luma_);
  uint64_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += luma_.Data()[i];
  const int mean = n == 0 ? 0 : static_cast<int>(sum / n);
  const int difference = std::abs(static_cast<int>(target_) - mean);
  // Requests go out on calls 0, 10, 20 and so on, which gives the camera ten frames to react
  // before it is corrected again. Simulations switch them off, as a recorded video cannot respond.
  if (brightnessCalls_ % 10 == 0 && brightnessRequests_ && callback_ != nullptr)
    callback_(target_ >= mean ? E_CAMERA_BRIGHTNESS_INCREASE : E_CAMERA_BRIGHTNESS_DECREASE,
              context_, static_cast<unsigned char>(difference));
  ++brightnessCalls_;
  return difference;
}

// Entered at the start of both attempts, so the border squares are laid out again with the current
// size and the match image starts empty. The screen turns white here because the brightness and
// white phases both measure a white screen.
void CAutoCalibratorImpl2::RunStart() {
  if (Live() && callback_ != nullptr)
    callback_(E_CAMERA_CONTRAST_SET, context_, kContrastForCalibration);
  MakeBorderSquares(screenSize_.cx, screenSize_.cy, borderSquareSize_, borderSquares_);
  SizeAndClear(borderMatch_, luma_.Width(), luma_.Height());
  if (Live()) FillWindow(RGB(255, 255, 255));
  frameCounter_ = 0;
  phase_ = kPhaseBrightness;
}

void CAutoCalibratorImpl2::RunBrightness() {
  ++frameCounter_;
  const int difference = BrightnessStep();
  // At frame 60 a difference of 10 ends the phase, while 11 keeps it going until the difference
  // drops or frame 300 is reached.
  if (frameCounter_ >= kBrightnessMinFrames &&
      (difference <= kBrightnessTolerance || frameCounter_ >= kBrightnessMaxFrames)) {
    frameCounter_ = 0;
    phase_ = kPhaseWhite;
  }
}

// Frames 1 to 14 are ignored, frame 15 clears the sum, frames 16 to 29 are added and frame 30
// closes the phase. White and black thus both hold 14 frames, at most 14 * 255 = 3570 per pixel,
// and can be compared directly.
void CAutoCalibratorImpl2::RunWhiteOrBlack(bool white) {
  CImageFrameT<unsigned short>& sum = white ? whiteSum_ : blackSum_;
  ++frameCounter_;
  if (frameCounter_ == kSettleFrames) {
    SizeAndClear(sum, luma_.Width(), luma_.Height());
  } else if (frameCounter_ > kSettleFrames && frameCounter_ <= kSumLastFrame) {
    Accumulate(sum, luma_, nullptr);
  } else if (frameCounter_ >= kSumDoneFrame) {
    frameCounter_ = 0;
    if (white) {
      if (Live()) FillWindow(RGB(0, 0, 0));
      phase_ = kPhaseBlack;
      return;
    }
    geometry_.SetDebug(Debug());
    // Needs both sums, so it waits for the end of the black phase. The mask it builds limits the
    // square sums that follow.
    if (!geometry_.BuildInitialScreenMask(whiteSum_, blackSum_)) {
      resultCode_ = kCalibrateNoScreen;
      phase_ = kPhaseFinish;
      return;
    }
    PrepareSquareCycle();
    phase_ = kPhaseFirstSquares;
  }
}

// Called once per group, not per cycle: the dark and lit sums grow over all three cycles, and
// nothing from the first group may leak into the second. A cycle starts with the dark half.
void CAutoCalibratorImpl2::PrepareSquareCycle() {
  squareFrame_ = 0;
  squareCycle_ = 0;
  squaresLit_ = false;
  SizeAndClear(darkSum_, luma_.Width(), luma_.Height());
  SizeAndClear(litSum_, luma_.Width(), luma_.Height());
  if (Live()) FillWindow(RGB(0, 0, 0));
}

// Returns -1 while the group is still blinking, then 1 if its squares were found or 0 if not. Dark
// and lit halves of 31 frames alternate, so slow changes in the room light fall on both sums.
// Three cycles take 6 * 31 = 186 frames.
int CAutoCalibratorImpl2::StepSquareCycle(int group) {
  ++squareFrame_;
  // Frames 16 to 30 of each half are added; frame 31 only switches the screen.
  if (squareFrame_ > kSettleFrames && squareFrame_ <= 2 * kSettleFrames) {
    Accumulate(squaresLit_ ? litSum_ : darkSum_, luma_, &geometry_.InitialScreenMask());
    return -1;
  }
  if (squareFrame_ < kSquareHalfFrames) return -1;
  squareFrame_ = 0;
  if (!squaresLit_) {
    if (Live()) {
      // A group's index list must fit these eight places.
      RECT squares[8];
      const auto& indices = group == 0 ? kUpperBorderGroup : kLowerBorderGroup;
      for (size_t i = 0; i < indices.size(); ++i) squares[i] = borderSquares_[indices[i]];
      DrawBorderSquareGroup(surface_.get(), squares, static_cast<int>(indices.size()));
    }
    squaresLit_ = true;
    return -1;
  }
  if (++squareCycle_ < kSquareCycles) {
    if (Live()) FillWindow(RGB(0, 0, 0));
    squaresLit_ = false;
    return -1;
  }
  squareCycle_ = 0;
  squareDifference_.Create(litSum_.Width(), litSum_.Height(), 2);
  const size_t n = static_cast<size_t>(std::min(litSum_.Count(), darkSum_.Count()));
  for (size_t i = 0; i < n; ++i) {
    // Subtracted as int and cut off at 0: 300 lit against 340 dark gives 0, where unsigned 16-bit
    // arithmetic would wrap to 65496 and look like a very bright spot.
    const int d = static_cast<int>(litSum_.Data()[i]) - static_cast<int>(darkSum_.Data()[i]);
    squareDifference_.Data()[i] = static_cast<unsigned short>(std::max(d, 0));
  }
  if (Debug().Level1()) SaveAccumulateDiff(squareDifference_);
  // luma_ still shows the lit squares at this point. Taking the brighter pixel over both groups
  // collects all their squares in one picture.
  const size_t m = std::min(PixelCount(luma_), static_cast<size_t>(borderMatch_.Count()));
  for (size_t i = 0; i < m; ++i)
    borderMatch_.Data()[i] = std::max(borderMatch_.Data()[i], luma_.Data()[i]);
  geometry_.SetDebug(Debug());
  return geometry_.DetectBorderSquares(group, squareDifference_) ? 1 : 0;
}

// The screen can be located only once both groups are found, so success with group 0 just starts
// the blinking again for group 1.
void CAutoCalibratorImpl2::RunSquares(int group) {
  const int outcome = StepSquareCycle(group);
  if (outcome < 0) return;
  if (outcome == 0) {
    resultCode_ = kCalibrateNoScreen;
    phase_ = kPhaseFinish;
    return;
  }
  if (group == 0) {
    PrepareSquareCycle();
    phase_ = kPhaseSecondSquares;
    return;
  }
  if (!LocateScreen()) {
    resultCode_ = kCalibrateNoScreen;
    phase_ = kPhaseFinish;
    return;
  }
  if (Debug().Level1()) SaveDebugFrame(borderMatch_, L"BorderSqaureMatchResult.bmp");
  // The black screen is what RunBackground captures next, and the contrast set in RunStart goes
  // back to its default before the pattern is photographed.
  if (Live()) {
    FillWindow(RGB(0, 0, 0));
    if (callback_ != nullptr) callback_(E_CAMERA_CONTRAST_DEFAULT, context_, 0);
  }
  frameCounter_ = 0;
  phase_ = kPhaseBackground;
}

// Also sizes the corner and pair lists to the marker count of the pattern just built and empties
// the corner list, so it must succeed before either half is examined.
bool CAutoCalibratorImpl2::LocateScreen() {
  if (!geometry_.BuildFullScreenMask(luma_.Width(), luma_.Height(), borderSquares_, pattern_,
                                     patternKind_, screenSize_.cx, screenSize_.cy))
    return false;
  const size_t markers = static_cast<size_t>(std::max(pattern_.MarkerCount(), 0));
  cornerList_.assign(markers, TPatternCorner{});
  patternPairs_.assign(markers, TCalibCoordPair{});
  cornerFill_ = 0;
  return true;
}

void CAutoCalibratorImpl2::RunBackground() {
  // Only the frame numbered kSettleFrames is used; the upper half is drawn right after it, so
  // later frames would no longer show the bare background.
  if (++frameCounter_ != kSettleFrames) return;
  background_ = luma_;
  if (Debug().Level1()) SaveDebugFrame(background_, L"Background.bmp");
  bestScore_ = 0;
  if (Live()) pattern_.DrawUpperHalf(surface_.get());
  frameCounter_ = 0;
  phase_ = kPhaseUpperHalf;
}

// Sums the squared differences to the right and lower neighbours of each masked pixel: 10 beside
// 13 and above 14 adds 9 + 16 = 25. Blur flattens such steps, so a higher score means a sharper
// image. The last row and column lack a neighbour and are left out. A mask of another size scores
// 0.
uint64_t CAutoCalibratorImpl2::Sharpness(const CImageFrameT<unsigned char>& image,
                                         const CImageFrameT<unsigned char>& mask) {
  const int w = image.Width(), h = image.Height();
  if (mask.Width() != w || mask.Height() != h || w < 2 || h < 2) return 0;
  uint64_t score = 0;
  for (int y = 0; y + 1 < h; ++y) {
    const unsigned char* row = image.Data() + static_cast<size_t>(y) * w;
    const unsigned char* below = row + w;
    const unsigned char* m = mask.Data() + static_cast<size_t>(y) * w;
    for (int x = 0; x + 1 < w; ++x) {
      if (m[x] == 0) continue;
      const int64_t dx = row[x + 1] - row[x], dy = below[x] - row[x];
      score += static_cast<uint64_t>(dx * dx + dy * dy);
    }
  }
  return score;
}

void CAutoCalibratorImpl2::RunPatternHalf(bool upper) {
  CImageFrameT<unsigned char>& capture = upper ? upperCapture_ : lowerCapture_;
  ++frameCounter_;
  if (frameCounter_ < kSettleFrames) return;
  const uint64_t score = Sharpness(luma_, geometry_.ScreenMask());
  // Frames 15 to 30 compete and the sharpest is kept. The first is taken whatever its score, so
  // the capture never stays that of an earlier attempt.
  if (frameCounter_ == kSettleFrames || score > bestScore_) {
    capture = luma_;
    bestScore_ = score;
  }
  if (frameCounter_ < kSumDoneFrame) return;
  if (Debug().Level1()) SaveDebugFrame(capture, upper ? L"UpperPattern.bmp" : L"LowerPattern.bmp");
  if (!DetectHalfCorners(upper)) {
    resultCode_ = kCalibrateNoPattern;
    phase_ = kPhaseFinish;
    return;
  }
  if (upper) {
    if (Live()) pattern_.DrawLowerHalf(surface_.get());
    bestScore_ = 0;
    frameCounter_ = 0;
    phase_ = kPhaseLowerHalf;
    return;
  }
  resultCode_ = MatchCorners() ? kCalibrateSuccess : kCalibrateNoPattern;
  phase_ = kPhaseFinish;
}

// Both halves pass the same cornerList_ and cornerFill_, which are reset only in LocateScreen, so
// the lower half continues from what the upper half left. Hence the upper half has to come first.
bool CAutoCalibratorImpl2::DetectHalfCorners(bool upper) {
  CImageFrameT<unsigned char>& capture = upper ? upperCapture_ : lowerCapture_;
  const CalibrateDebug debug = Debug();
  PreparePatternImage(capture, geometry_.ScreenMask(), background_, debug);
  const int markers = upper ? pattern_.UpperMarkerCount() : pattern_.LowerMarkerCount();
  // Spacing per cell, not per marker: see PatternSpacing.
  const int cells = upper ? pattern_.UpperCellCount() : pattern_.LowerCellCount();
  const int spacing = PatternSpacing(geometry_.HalfMask(upper ? 0 : 1), cells);
  corners_.SetDebug(debug);
  return corners_.DetectPatternCorners(markers, &geometry_.ScreenMask(), capture,
                                       geometry_.Rotation(), spacing, cornerList_, cornerFill_);
}

bool CAutoCalibratorImpl2::MatchCorners() {
  std::vector<POINT> squareCentres;
  for (const TSquareDetection& d : geometry_.AllSquares())
    squareCentres.push_back(POINT{d.centerX, d.centerY});
  // Saved before matching, so the picture exists even when the match fails.
  SaveCornerMatchResult(upperCapture_, lowerCapture_, borderMatch_, geometry_.GroupCentre(0),
                        geometry_.GroupCentre(1), cornerList_, cornerFill_, squareCentres);
  if (!corners_.MatchPatternLayers(cornerList_, cornerFill_, pattern_.Layers(), luma_.Width(),
                                   luma_.Height(), markerOfCorner_))
    return false;
  const std::vector<POINT>& markers = pattern_.Markers();
  for (int i = 0; i < cornerFill_ && i < static_cast<int>(markerOfCorner_.size()); ++i) {
    const int k = markerOfCorner_[i];
    // Corners without a usable marker number are passed over. Pairs are stored by marker number,
    // not in the order in which the corners were found.
    if (k < 0 || k >= static_cast<int>(markers.size()) ||
        k >= static_cast<int>(patternPairs_.size()))
      continue;
    const TPatternCorner& c = cornerList_[i];
    patternPairs_[k] = TCalibCoordPair{markers[k].x, markers[k].y, c.fineX, c.fineY};
    if (!Live() && debugWindow_)
      debugWindow_->Label(c.fineX / 16, c.fineY / 16, std::to_wstring(k));
  }
  return true;
}

void CAutoCalibratorImpl2::RunFinish() {
  // Only the first attempt is repeated, and the next frame then starts again at RunStart. If the
  // screen was not found, the border squares grow by half, from 30 to 45; after a pattern failure
  // they keep their size.
  if (resultCode_ != kCalibrateSuccess && attempt_ == 1) {
    attempt_ = 2;
    StartAttemptDirectory();
    if (resultCode_ == kCalibrateNoScreen) borderSquareSize_ += borderSquareSize_ / 2;
    phase_ = kPhaseStart;
    return;
  }
  // The results are replaced only on success, so a failed run leaves those of the last good one.
  // Border pairs come first, followed by the pattern pairs in marker order.
  if (resultCode_ == kCalibrateSuccess) {
    const auto& border = geometry_.BorderPairs();
    resultPairs_.assign(border.begin(), border.end());
    resultPairs_.insert(resultPairs_.end(), patternPairs_.begin(), patternPairs_.end());
  }
  phase_ = kPhaseDone;
  EndCalibrating();
}

// ---- results ----

int CAutoCalibratorImpl2::GetValidCalibratePtNumber() const {
  return static_cast<int>(resultPairs_.size());
}

// The pointer leads into resultPairs_ and is valid only until the next successful run refills it.
// An index out of range gives null.
const TCalibCoordPair* CAutoCalibratorImpl2::GetCalibrateMarkerCoord(int index) const {
  if (index < 0 || index >= static_cast<int>(resultPairs_.size())) return nullptr;
  return &resultPairs_[static_cast<size_t>(index)];
}

const CImageFrameT<unsigned char>& CAutoCalibratorImpl2::GetMaskFrame() const {
  return geometry_.ScreenMask();
}

std::wstring CAutoCalibratorImpl2::GetCalibrateIntermediataDirName() const {
  return GetCurrentDebugDirectory();
}

// ---- simulation, pattern view and brightness test ----

int CAutoCalibratorImpl2::DoSimulateCalibrate(const wchar_t* videoPath, HWND notifyWindow,
                                              unsigned width, unsigned height, unsigned char target,
                                              E_AutoCalibratePattern pattern) {
  // Unlike StartCalibrating, which refuses while busy, this ends the current run first. The join
  // is needed even when busy_ is false, because the old thread closes reader_ after clearing that
  // flag.
  if (busy_.load()) EndCalibrating();
  JoinSimulationThread();
  if (videoPath == nullptr || !reader_.Open(lumeno::platform::WideToUtf8(videoPath))) return 0;
  notifyWindow_ = notifyWindow;
  target_ = target;
  screenSize_ = SIZE{static_cast<int32_t>(width), static_cast<int32_t>(height)};
  brightnessRequests_ = false;
  testMode_ = false;
  borderSquareSize_ = 30;
  StartRunDirectory();
  attempt_ = 1;
  StartAttemptDirectory();
  phase_ = kPhaseStart;
  frameCounter_ = 0;
  resultCode_ = kCalibrateInterrupted;
  simulating_ = true;
  busy_ = true;
  patternKind_ = pattern;
  // Cleared so that no quit message goes to the id of the previous thread.
  simulationThreadId_ = 0;
  // The lambda holds a reference to this local, so the function must not return before the thread
  // has set it. By then the thread id is known and its queue can take a quit message.
  std::atomic<bool> started{false};
  simulation_ = std::thread([this, &started] {
    simulationThreadId_ = lumeno::platform::CurrentThreadId();
    MSG msg;
    PeekMessage(&msg, PM_NOREMOVE);  // the queue exists before anyone posts to it
    started = true;
    SimulationThread();
  });
  while (!started.load()) std::this_thread::yield();
  return 1;
}

void CAutoCalibratorImpl2::SimulationThread() {
  debugWindow_ = std::make_unique<CDebugWindow>();
  // The height may be negative, which marks a bitmap stored from the top down, so its absolute
  // value sizes the frame.
  const lumeno::platform::AviBitmapFormat& format = reader_.Format();
  CImageFrameT<unsigned short> frame;
  // Frames hold one 16-bit element per pixel; narrower samples would leave
  // pixels unread, so such videos end the simulation at once.
  const bool usable = format.width > 0 && format.height != 0 && format.bitCount >= 16 &&
                      frame.Create(format.width, std::abs(format.height), format.bitCount / 8);
  if (usable) {
    // A timer without a window puts WM_TIMER with a null hwnd into this thread's queue. The loop
    // takes those as the signal to process the next sample and dispatches everything else, which
    // keeps the debug window alive.
    SetTimer(nullptr, 0, kSimulationTickMs);
    uint32_t sample = 0;
    MSG msg;
    while (GetMessage(&msg)) {
      if (msg.message != WM_TIMER || msg.hwnd != nullptr) {
        DispatchMessage(&msg);
        continue;
      }
      const uint32_t bytes = static_cast<uint32_t>(frame.Count()) * 2;
      // The loop ends when no further sample can be read or when the phases report that they are
      // done.
      if (!reader_.ReadSample(sample++, frame.Data(), bytes) || ProcessFrame(&frame) == 0)
        PostQuitMessage(0);
    }
  }
  debugWindow_.reset();
  simulating_ = false;
  busy_ = false;
  reader_.Close();
}

// Does nothing on the simulation thread itself, which reaches this code through RunFinish and
// could never finish waiting for itself.
void CAutoCalibratorImpl2::JoinSimulationThread() {
  if (simulation_.joinable() && std::this_thread::get_id() != simulation_.get_id())
    simulation_.join();
}

// Starts no run and no watchdog, so the pattern stays up without camera frames until Escape hides
// it or something else is drawn.
void CAutoCalibratorImpl2::ViewCalibratePattern() {
  ShowPatternWindow();
  // Before any calibration has located a screen, show the pattern as an
  // undistorted view would get it.
  if (pattern_.MarkerCount() == 0)
    pattern_.Build(patternKind_, screenSize_.cx, screenSize_.cy, 1.0);
  pattern_.Draw(surface_.get());
}

void CAutoCalibratorImpl2::TestAutoBrightnessControl(CHANGECAMERAPARAMSPROC callback,
                                                     void* context) {
  // Frames arrive as messages to this window, so it must exist, though it is not shown here.
  if (window_ == nullptr || !surface_) EnsurePatternWindow();
  callback_ = callback;
  context_ = context;
  brightnessRequests_ = true;
  phase_ = kPhaseStart;
  testMode_ = true;
}

// Never destroyed: its windows belong to the window system, which is torn
// down before static objects at exit, and a simulation thread may still run.
CAutoCalibratorImpl2& AutoCalibratorInstance() {
  // A local static is initialised once, even if two threads make the first call together.
  static auto* instance = new CAutoCalibratorImpl2;
  return *instance;
}

// ---- the exported front ----

long CAutoCalibrator::StartCalibrating(HWND notifyWindow, E_AutoCalibratePattern pattern,
                                       unsigned char targetBrightness,
                                       CHANGECAMERAPARAMSPROC callback, void* context,
                                       ECalibrationDebugLevel debugLevel, int keepFiles,
                                       int recordVideo) {
  CAutoCalibratorImpl2& impl = AutoCalibratorInstance();
  impl.SetDebugLevel(debugLevel);
  // Turns the implementation's 1 and 0 into 0 for a started run and -10 for a refused one.
  return impl.StartCalibrating(notifyWindow, pattern, targetBrightness, callback, context,
                               keepFiles, recordVideo)
             ? 0
             : -10;
}

void CAutoCalibrator::EndCalibrating() { AutoCalibratorInstance().EndCalibrating(); }

int CAutoCalibrator::DoSimulateCalibrate(const wchar_t* videoPath, HWND notifyWindow,
                                         unsigned screenWidth, unsigned screenHeight,
                                         unsigned char targetBrightness,
                                         E_AutoCalibratePattern pattern,
                                         ECalibrationDebugLevel debugLevel) {
  CAutoCalibratorImpl2& impl = AutoCalibratorInstance();
  impl.SetDebugLevel(debugLevel);
  // Passed on as it is: here 1 means started and 0 means the video could not be opened, the
  // reverse of StartCalibrating's convention.
  return impl.DoSimulateCalibrate(videoPath, notifyWindow, screenWidth, screenHeight,
                                  targetBrightness, pattern);
}

const CImageFrameT<unsigned char>& CAutoCalibrator::GetMaskFrame() const {
  return AutoCalibratorInstance().GetMaskFrame();
}

int CAutoCalibrator::GetValidCalibratePtNumber() const {
  return AutoCalibratorInstance().GetValidCalibratePtNumber();
}

const TCalibCoordPair* CAutoCalibrator::GetCalibrateMarkerCoord(int index) const {
  return AutoCalibratorInstance().GetCalibrateMarkerCoord(index);
}

HWND CAutoCalibrator::GetCalibrateHWnd() const {
  return AutoCalibratorInstance().GetCalibrateHWnd();
}

std::wstring CAutoCalibrator::GetCalibrateIntermediataDirName() {
  return AutoCalibratorInstance().GetCalibrateIntermediataDirName();
}

SIZE CAutoCalibrator::GetScreenSize() const { return AutoCalibratorInstance().GetScreenSize(); }

void CAutoCalibrator::TestAutoBrightnessControl(CHANGECAMERAPARAMSPROC callback, void* context) {
  AutoCalibratorInstance().TestAutoBrightnessControl(callback, context);
}

void CAutoCalibrator::ViewCalibratePattern() { AutoCalibratorInstance().ViewCalibratePattern(); }

// Nothing to copy: the methods above all work on the one shared implementation, whichever object
// they are called on.
CAutoCalibrator& CAutoCalibrator::operator=(const CAutoCalibrator&) { return *this; }
