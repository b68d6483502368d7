// The automatic calibrator behind the exported CAutoCalibrator: the pattern
// window, the phase machine that frames drive, the brightness loop, the
// border-square cycle, the two attempts, recording, and the simulation that
// replays a recorded video on a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AviFrameWriter.h"
#include "CalibrateDebug.h"
#include "CalibrationPattern.h"
#include "PatternCorners.h"
#include "ScreenGeometry.h"
#include "Vistrel.h"
#include "platform/avi.h"
#include "platform/messages.h"

namespace lumeno::platform {
// Declared rather than included, because this header only holds a pointer and a shared_ptr to it;
// shared_ptr picks up its deleter where the surface is created.
class Surface;
}

class IAutoCalibratorInterface {
 public:
  virtual ~IAutoCalibratorInterface() = default;
  virtual int StartCalibrating(HWND notifyWindow, E_AutoCalibratePattern pattern,
                               unsigned char target, CHANGECAMERAPARAMSPROC callback, void* context,
                               int keepFiles, int recordVideo) = 0;
  virtual void EndCalibrating() = 0;
  virtual int ProcessFrame(const CImageFrameT<unsigned short>* frame) = 0;
  virtual int GetValidCalibratePtNumber() const = 0;
  virtual const TCalibCoordPair* GetCalibrateMarkerCoord(int index) const = 0;
  virtual const CImageFrameT<unsigned char>& GetMaskFrame() const = 0;
  virtual HWND GetCalibrateHWnd() const = 0;
  virtual void SetDebugLevel(ECalibrationDebugLevel level) = 0;
  virtual SIZE GetScreenSize() const = 0;
  virtual std::wstring GetCalibrateIntermediataDirName() const = 0;
  virtual int DoSimulateCalibrate(const wchar_t* videoPath, HWND notifyWindow, unsigned width,
                                  unsigned height, unsigned char target,
                                  E_AutoCalibratePattern pattern) = 0;
  virtual void ViewCalibratePattern() = 0;
  virtual void TestAutoBrightnessControl(CHANGECAMERAPARAMSPROC callback, void* context) = 0;
};

// The values are explicit and skip 2, so code that checks results must not treat them as one
// unbroken range.
enum ECalibrateResult : int32_t {
  kCalibrateSuccess = 0,
  kCalibrateNoScreen = 1,
  kCalibrateNoPattern = 3,
  kCalibrateInterrupted = 4,
};

// Only phase_, resultCode_, busy_, simulating_ and simulationThreadId_ are atomic, and the class
// has no mutex. Its other members, frames and strings included, have to be handed between the
// simulation thread and other threads by ordering the work, for example by joining first.
class CAutoCalibratorImpl2 final : public IAutoCalibratorInterface {
 public:
  // The phases, in the order a run goes through them.
  enum Phase : int32_t {
    // The later phases count up by one to kPhaseDone = 10. A phase inserted in the middle shifts
    // the numbers CurrentPhase() reports after it.
    kPhaseStart = 0,
    kPhaseBrightness,
    kPhaseWhite,
    kPhaseBlack,
    kPhaseFirstSquares,
    kPhaseSecondSquares,
    kPhaseBackground,
    kPhaseUpperHalf,
    kPhaseLowerHalf,
    kPhaseFinish,
    kPhaseDone,
  };

  // The constructor and destructor are defined elsewhere because debugWindow_ is a unique_ptr to a
  // type that is incomplete here, and both may need to destroy it.
  CAutoCalibratorImpl2();
  ~CAutoCalibratorImpl2() override;
  CAutoCalibratorImpl2(const CAutoCalibratorImpl2&) = delete;
  CAutoCalibratorImpl2& operator=(const CAutoCalibratorImpl2&) = delete;

  int StartCalibrating(HWND notifyWindow, E_AutoCalibratePattern pattern, unsigned char target,
                       CHANGECAMERAPARAMSPROC callback, void* context, int keepFiles,
                       int recordVideo) override;
  void EndCalibrating() override;
  int ProcessFrame(const CImageFrameT<unsigned short>* frame) override;
  int GetValidCalibratePtNumber() const override;
  const TCalibCoordPair* GetCalibrateMarkerCoord(int index) const override;
  const CImageFrameT<unsigned char>& GetMaskFrame() const override;
  HWND GetCalibrateHWnd() const override { return window_; }
  // The level is a plain member, so set it while no other thread reads it.
  void SetDebugLevel(ECalibrationDebugLevel level) override { debugLevel_ = level; }
  SIZE GetScreenSize() const override { return screenSize_; }
  std::wstring GetCalibrateIntermediataDirName() const override;
  int DoSimulateCalibrate(const wchar_t* videoPath, HWND notifyWindow, unsigned width,
                          unsigned height, unsigned char target,
                          E_AutoCalibratePattern pattern) override;
  void ViewCalibratePattern() override;
  void TestAutoBrightnessControl(CHANGECAMERAPARAMSPROC callback, void* context) override;

  // For tests and diagnostics.
  int32_t CurrentPhase() const { return phase_; }
  int32_t ResultCode() const { return resultCode_; }
  int32_t Attempt() const { return attempt_; }
  int32_t BorderSquareSize() const { return borderSquareSize_; }
  bool IsBusy() const { return busy_.load(); }
  bool IsSimulating() const { return simulating_.load(); }
  // These two return references to the members themselves; copy the string if it must outlive the
  // calibrator or a later change of path.
  const std::wstring& CalibrationDirectory() const { return calibrationDirectory_; }
  const std::wstring& VideoPath() const { return videoPath_; }
  const CArithSeriesRowPattern& Pattern() const { return pattern_; }
  // Lends the surface without sharing ownership: null while there is none, and usable only as long
  // as some shared_ptr keeps it alive.
  const lumeno::platform::Surface* PatternSurface() const { return surface_.get(); }

  // Sum of squared right and lower differences inside the mask.
  static uint64_t Sharpness(const CImageFrameT<unsigned char>& image,
                            const CImageFrameT<unsigned char>& mask);

 private:
  class CDebugWindow;

  // A non-static member cannot be registered as a plain window procedure, so a static or free
  // function has to find the object and forward its messages here.
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void EnsurePatternWindow();
  void ShowPatternWindow();
  void RestartWatchdog();
  void StopWatchdog();
  void HideCursor();
  void RestoreCursor();
  // Also true when nothing is running at all; it means "not simulating", not "a camera run is in
  // progress".
  bool Live() const { return !simulating_.load(); }
  CalibrateDebug Debug() const;
  void StartAttemptDirectory();
  void StartRunDirectory();

  void RunPhase();
  void RunStart();
  void RunBrightness();
  void RunWhiteOrBlack(bool white);
  void RunSquares(int group);
  void RunBackground();
  void RunPatternHalf(bool upper);
  void RunFinish();
  int BrightnessStep();
  void FillWindow(COLORREF colour);

  void PrepareSquareCycle();
  // -1 while the cycle goes on, then 1 when the group was found, 0 when not.
  int StepSquareCycle(int group);
  bool LocateScreen();
  bool DetectHalfCorners(bool upper);
  bool MatchCorners();

  void SimulationThread();
  // A thread cannot join itself, so this must not reach the join when called on the simulation
  // thread.
  void JoinSimulationThread();

  // Pattern window: a message window for frames, keys and the watchdog, and
  // the full-screen surface it shows.
  HWND window_ = nullptr;
  std::shared_ptr<lumeno::platform::Surface> surface_;
  bool watchdogSet_ = false;
  bool watchdogFlag_ = false;
  bool cursorHidden_ = false;

  CHANGECAMERAPARAMSPROC callback_ = nullptr;
  void* context_ = nullptr;
  int32_t borderSquareSize_ = 30;
  BorderSquares borderSquares_{};
  int32_t squareFrame_ = 0;
  int32_t squareCycle_ = 0;
  bool squaresLit_ = false;
  // Elements are 16 bits wide, which limits how many frames a sum can take: at up to 255 per pixel
  // and frame, 257 frames give exactly 65535 and one more could wrap.
  CImageFrameT<unsigned short> darkSum_;
  CImageFrameT<unsigned short> litSum_;
  CImageFrameT<unsigned short> squareDifference_;
  CImageFrameT<unsigned short> whiteSum_;
  CImageFrameT<unsigned short> blackSum_;
  CImageFrameT<unsigned char> upperCapture_;
  CImageFrameT<unsigned char> lowerCapture_;
  // Wide enough for a Sharpness() result: at 640 x 480, two squared differences of up to 65025 per
  // pixel can total about 39.9 billion, far beyond 32 bits.
  uint64_t bestScore_ = 0;
  CImageFrameT<unsigned char> background_;
  CImageFrameT<unsigned char> borderMatch_;
  CImageFrameT<unsigned char> luma_;
  CScreenGeometry geometry_;
  CPatternCornerDetector corners_;
  std::vector<TPatternCorner> cornerList_;
  int cornerFill_ = 0;
  std::vector<int32_t> markerOfCorner_;
  std::vector<TCalibCoordPair> patternPairs_;
  std::vector<TCalibCoordPair> resultPairs_;
  // Counts from 1, so Attempt() reports 1 even before a run has started.
  int32_t attempt_ = 1;
  std::atomic<int32_t> phase_{kPhaseStart};
  int32_t frameCounter_ = 0;
  // Starts as interrupted, so until some other result is stored ResultCode() does not read as
  // success.
  std::atomic<int32_t> resultCode_{kCalibrateInterrupted};
  ECalibrationDebugLevel debugLevel_ = E_CALIB_DEBUG_LEVEL_CONCISE;
  SIZE screenSize_{};
  E_AutoCalibratePattern patternKind_ = E_CALIBRATE_PATTERN_11_COLS;
  CArithSeriesRowPattern pattern_;
  int keepFiles_ = 0;
  int recordVideo_ = 0;
  std::wstring calibrationDirectory_;
  std::wstring videoPath_;
  uint8_t target_ = 100;
  int32_t brightnessCalls_ = 0;
  bool brightnessRequests_ = true;
  bool testMode_ = false;
  // Its destructor closes a file still open, but only an explicit Close() tells whether the file
  // could be completed.
  CAviFrameWriter recorder_;
  lumeno::platform::AviReader reader_;
  std::atomic<bool> busy_{false};
  std::atomic<bool> simulating_{false};
  // Must be joined before it is assigned again or destroyed, since std::thread ends the process if
  // it is still joinable then. The members declared below it are destroyed before it, so the join
  // cannot be left to member destruction.
  std::thread simulation_;
  std::atomic<uint32_t> simulationThreadId_{0};
  std::unique_ptr<CDebugWindow> debugWindow_;
  HWND notifyWindow_ = nullptr;
};

// The one calibrator of the process.
CAutoCalibratorImpl2& AutoCalibratorInstance();
