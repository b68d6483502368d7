// The spot tracker: takes every camera frame from the capture side, finds the
// bright spots on its own thread, maps them to the screen and hands them to
// pen input, the bridges and, while a calibration or spot setting runs, to
// the windows that collect samples.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "CalibrationSet.h"
#include "PenInput.h"
#include "ProgramMessages.h"
#include "ScreenMasks.h"
#include "SpotCandidate.h"
#include "SpotSizeGrid.h"
#include "TrackerBridges.h"
#include "Vistrel.h"
#include "platform/messages.h"
#include "platform/types.h"

namespace lumeno::tracking {

inline constexpr int32_t kMaxTrackedWidth = 640;
inline constexpr int32_t kMaxTrackedHeight = 480;
inline constexpr int kFramePoolSize = 2;
inline constexpr int kMaxDisplayRects = 1024;

// Frames the start-up clutter check looks at, and the area of a first
// candidate on its last frame that counts as clutter (strictly greater).
inline constexpr int32_t kStartupCheckFrames = 50;
inline constexpr int32_t kStartupClutterArea = 300;

// Bends a camera point (sixteenths of a pixel) towards the image centre as
// seen through a lens tilted 15 degrees about the horizontal axis.
POINT CorrectLens(POINT camera16);

// What the tracker works with besides its own state. Null bridges are
// replaced by ones that see no companion application and no peers.
struct TrackerParts {
  CalibrationSet* calibration = nullptr;  // null: the process-wide set
  CPenInput* pen = nullptr;               // null: the process's pen
  IBoardAppBridge* boardApp = nullptr;    // not owned
  std::unique_ptr<IVirtualPenSink> virtualPen;
};

class CSpotTracker {
 public:
  // Reads the minimum spot size, loads the masks (the dynamic one only when
  // the static one loaded) and seeds the bright counter from the dynamic
  // mask, loads the spot-size grid of the stored touch type, and makes the
  // frame pool.
  explicit CSpotTracker(TrackerParts parts = {});
  // Writes the minimum spot size back, saves both masks unless the no-save
  // flag is set, and stops the thread.
  ~CSpotTracker();
  CSpotTracker(const CSpotTracker&) = delete;
  CSpotTracker& operator=(const CSpotTracker&) = delete;

  // When the capture starts: false (nothing started) for frames larger than
  // 640 x 480; a size other than the current one re-creates the masks
  // all-pass. Starts the tracker thread and arms the start-up clutter check.
  bool Start(HWND previewWindow, int32_t width, int32_t height);
  // Stops the tracker thread (frames still queued are not processed).
  void Stop();
  bool Running() const { return running_.load() != 0; }

  // Capture thread: copies the frame into a free pool buffer and wakes the
  // tracker thread. False when the tracker is not running, the frame is
  // larger than the pool's buffers, or no buffer came free within five looks
  // (four sleeps of 10 ms): the frame is dropped.
  bool PushFrame(const unsigned short* pixels, int32_t width, int32_t height);

  // The whole per-frame pipeline. Tracker thread only (tests call it
  // directly on a tracker that is not running). Allocates nothing.
  void ProcessFrame(CImageFrameT<unsigned short>& frame);

  // Settings the shell writes from the user-interface thread.
  void SetLumaThreshold(uint8_t threshold) { lumaThreshold_.store(threshold); }
  void SetFixedBlobTime(int32_t seconds) { fixedBlobTime_.store(seconds); }
  void SetSpotProportion(int32_t percent) { spotProportion_.store(percent); }
  void SetEraserMultiple(int32_t multiple) { eraserMultiple_.store(multiple); }
  // Also loads the spot-size grid of the new type when the type changes.
  void SetTouchType(int32_t touchType);
  void SetMinimumSpotSize(int32_t width, int32_t height);
  void SetGuideLine(int index, int32_t row, bool visible);
  void SetStaticMaskEnabled(bool enabled) { staticMaskEnabled_.store(enabled ? 1 : 0); }
  void SetDynamicMaskingEnabled(bool enabled) { dynamicMasking_.store(enabled ? 1 : 0); }
  void SetNoSaveMasks(bool noSave) { noSaveMasks_.store(noSave ? 1 : 0); }
  void SetNotifyWindow(HWND window) { notifyWindow_.store(window); }

  uint8_t LumaThreshold() const { return lumaThreshold_.load(); }
  int32_t TouchType() const { return touchType_.load(); }
  int32_t MinimumWidth() const { return minimumWidth_.load(); }
  int32_t MinimumHeight() const { return minimumHeight_.load(); }
  bool StaticMaskEnabled() const { return staticMaskEnabled_.load() != 0; }
  int32_t GuideLineRow(int index) const;
  bool GuideLineVisible(int index) const;
  int32_t FrameWidth() const { return frameWidth_.load(); }
  // The window the preview is drawn in, null when none (set by Start).
  HWND PreviewWindow() const { return previewWindow_.load(); }
  int32_t FrameHeight() const { return frameHeight_.load(); }

  CScreenMasks& Masks() { return masks_; }
  const CScreenMasks& Masks() const { return masks_; }
  CSpotSizeGrid& SpotSizeGrid() { return spotSizeGrid_; }

  // For the preview: the boxes of the latest frame's blobs (count returned,
  // at most maxRects copied) and the latest current spot (x16, y16).
  int32_t CopyDisplayRects(RECT* rects, int32_t maxRects) const;
  POINT CurrentSpot() const;

  float RecentFrameRate() const { return recentRate_.load(); }
  float AverageFrameRate() const { return averageRate_.load(); }
  int64_t TotalFrames() const { return totalFrames_.load(); }
  bool StartupCheckActive() const { return startupCheck_.active.load() != 0; }
  // The longest queue PushFrame has seen (diagnostics).
  int32_t LongestQueue() const { return longestQueue_.load(); }

 private:
  struct PoolBuffer {
    std::atomic<int32_t> references{1};  // 1: free, owned by the pool alone
    CImageFrameT<unsigned short> frame;
  };

  struct FrameRateBlock {
    int64_t sinceLast = 0;
    int64_t frequency = 1;
    int64_t start = 0;
    int64_t lastMeasurement = 0;
  };

  struct StartupCheck {
    std::atomic<int32_t> active{0};
    int32_t spotSeen = 0;
    int32_t frames = 0;
  };

  void LoadInitialMasks();
  void LoadSpotSizeGridOf(int32_t touchType);
  void ThreadMain();
  void DrainQueue();
  PoolBuffer* TakeQueued();
  PoolBuffer* FindFreeBuffer();

  int32_t DetectBlobs(CImageFrameT<unsigned short>& frame);
  void KeepDynamicMask();
  void ReportSpotSetting(const TBlobObject* objects, int32_t count);
  int32_t BuildCandidates(const TBlobObject* objects, int32_t count);
  bool PassesSizeTest(POINT camera16, int32_t width, int32_t height, int32_t* normalisedSize) const;
  void SortCandidates(int32_t count);
  void HandOff(CImageFrameT<unsigned short>& frame, int32_t count);
  void DriveDesktop(int32_t count, POINT penPoint);
  void CountFrameRates();
  void RunStartupCheck(int32_t count);

  CalibrationSet& calibration_;
  CPenInput& pen_;
  IBoardAppBridge& boardApp_;
  std::unique_ptr<IVirtualPenSink> virtualPen_;

  std::atomic<int32_t> frameWidth_{kMaxTrackedWidth};
  std::atomic<int32_t> frameHeight_{kMaxTrackedHeight};
  std::atomic<int32_t> minimumWidth_{3};
  std::atomic<int32_t> minimumHeight_{1};
  std::atomic<uint8_t> lumaThreshold_{200};
  std::atomic<int32_t> fixedBlobTime_{8};
  std::atomic<int32_t> spotProportion_{30};
  std::atomic<int32_t> eraserMultiple_{2};
  std::atomic<int32_t> touchType_{0};
  std::array<std::atomic<int32_t>, 2> guideRow_{};
  std::array<std::atomic<int32_t>, 2> guideVisible_{};
  std::atomic<int32_t> staticMaskEnabled_{1};
  std::atomic<int32_t> dynamicMasking_{1};
  std::atomic<int32_t> noSaveMasks_{0};
  std::atomic<HWND> notifyWindow_{nullptr};
  std::atomic<HWND> previewWindow_{nullptr};

  CScreenMasks masks_;
  CSpotSizeGrid spotSizeGrid_;
  CBlobDetector detector_;

  // Tracker thread only.
  std::array<TSpotCandidate, kMaxSpotCandidates> candidates_{};
  std::array<RECT, kMaxDisplayRects> displayWork_{};
  int32_t dynamicMaskFrames_ = 0;
  int32_t rateReportFrames_ = 0;
  FrameRateBlock rates_;
  StartupCheck startupCheck_;

  mutable std::mutex displayLock_;  // guards display_, displayCount_, currentSpot_
  std::array<RECT, kMaxDisplayRects> display_{};
  int32_t displayCount_ = 0;
  POINT currentSpot_{0, 0};

  std::atomic<float> recentRate_{0.0f};
  std::atomic<float> averageRate_{0.0f};
  std::atomic<int64_t> totalFrames_{0};

  std::array<PoolBuffer, kFramePoolSize> pool_;
  std::mutex queueLock_;  // guards queue_, queueLength_, frameReady_, stopRequested_
  std::condition_variable wake_;
  std::array<PoolBuffer*, kFramePoolSize> queue_{};
  int32_t queueLength_ = 0;
  bool frameReady_ = false;
  bool stopRequested_ = false;
  std::atomic<int32_t> longestQueue_{0};
  std::atomic<int32_t> running_{0};
  std::atomic<int32_t> threadDone_{0};
  std::thread thread_;
};

}  // namespace lumeno::tracking
