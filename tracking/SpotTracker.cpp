/*
 * Runs the spot tracker: a capture thread copies camera frames into pooled buffers and queues
 * them, and one tracker thread turns each into blobs, then into size-tested, lens-corrected
 * candidates, and hands these to a calibration window, the board application or the desktop pen.
 * PushFrame, TakeQueued and Stop share the queue under queueLock_; the boxes and current spot for
 * the preview sit under displayLock_, and settings are atomics that a frame reads as it goes.
 * Start must succeed before frames are accepted. Stop has to run before the masks are resized or
 * saved, as the tracker thread changes them.
 */
#include "SpotTracker.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "SettingsStore.h"
#include "Switches.h"
#include "platform/input.h"
#include "platform/system.h"
#include "platform/ui.h"

namespace lumeno::tracking {
namespace {

constexpr int kDynamicMaskPeriod = 10;  // frames between dynamic mask updates
constexpr int kRateMeasureFrames = 25;  // frames per frame-rate measurement
constexpr int kRateReportPeriod = 20;   // frames between rate reports
// The first look comes without a sleep, so five looks cost four sleeps: a frame waits about 40 ms
// for a buffer before PushFrame gives it up.
constexpr int kFreeBufferLooks = 5;
constexpr auto kFreeBufferSleep = std::chrono::milliseconds(10);
constexpr uint32_t kStopWaitMs = 1000;

// Stands in when no bridge is supplied. Reporting no visible application sends HandOff down the
// desktop path, and a handler result of 1 means the spots were not consumed.
class NoBoardApp final : public IBoardAppBridge {
 public:
  bool LocateVisibleApp() override { return false; }
  void SetEraserMultiple(int32_t) override {}
  int32_t ToolHandler(const TSpotCandidate*, int32_t, int32_t) override { return 1; }
  int32_t GestureHandler(const TSpotCandidate*, int32_t, POINT*) override { return 1; }
};

// Lets HandOff call the virtual pen on each frame without testing for null.
class NoPeers final : public IVirtualPenSink {
 public:
  void BeginFrame() override {}
  void AddSpot(POINT) override {}
  void EndFrame() override {}
};

NoBoardApp& NoBoardAppInstance() {
  static NoBoardApp none;
  return none;
}

// Each value is cut to its low 16 bits, so a negative low word cannot spill into the high one: low
// -1 and high 2 give 0x0002FFFF.
LPARAM PackWords(int32_t low, int32_t high) {
  const uint32_t packed =
      (static_cast<uint32_t>(low) & 0xFFFFu) | ((static_cast<uint32_t>(high) & 0xFFFFu) << 16);
  return static_cast<LPARAM>(packed);
}

// The blob's centre in sixteenths of a pixel; the detector never reports an
// empty blob, but an area of 0 must not divide.
POINT BlobCentre16(const TBlobObject& blob) {
  if (blob.area <= 0) return POINT{0, 0};
  // Multiplying before dividing keeps the fraction, and 64 bits keep the product from overflowing:
  // sumX 10 over area 4 gives 160 / 4 = 40, which is 2.5 pixels.
  return POINT{static_cast<int32_t>(static_cast<int64_t>(blob.sumX) * 16 / blob.area),
               static_cast<int32_t>(static_cast<int64_t>(blob.sumY) * 16 / blob.area)};
}

double CorrectAxis(double v, double centre, double tilt) {
  constexpr double kPi = 3.14159265358979323846;
  static const double focal = 12800.0 / std::tan(75.0 * kPi / 180.0);
  constexpr double kShrink = 1.0 - 0.01;
  const double u = (v - centre) / focal;
  const double bent = kShrink * (u - tilt) / (1.0 + u * tilt);
  return centre + focal * (bent + tilt) / (1.0 - bent * tilt);
}

// Converting an out-of-range double to an integer is undefined in C++, so the ends are clamped
// first. The negated comparisons also catch NaN, which fails every comparison and so becomes
// INT32_MIN.
int32_t TruncateToInt32(double v) {
  if (!(v > -2147483648.0)) return INT32_MIN;
  if (!(v < 2147483647.0)) return INT32_MAX;
  return static_cast<int32_t>(v);
}

}  // namespace

// The centres are those of a 640 x 480 view in sixteenths, 320 * 16 and 240 * 16, whatever the
// frame size. x = 10240 becomes 5120 + 0.99 * 5120 = 10188.8, cut to 10188. Only y is tilted, so
// its fixed point lies below the middle, near 4759 (row 297).
POINT CorrectLens(POINT camera16) {
  constexpr double kPi = 3.14159265358979323846;
  static const double tiltY = std::tan(15.0 * kPi / 180.0);
  return POINT{TruncateToInt32(CorrectAxis(camera16.x, 5120.0, 0.0)),
               TruncateToInt32(CorrectAxis(camera16.y, 3840.0, tiltY))};
}

CSpotTracker::CSpotTracker(TrackerParts parts)
    : calibration_(parts.calibration != nullptr ? *parts.calibration : CalibrationSet::Instance()),
      pen_(parts.pen != nullptr ? *parts.pen : PenInput()),
      boardApp_(parts.boardApp != nullptr ? *parts.boardApp : NoBoardAppInstance()),
      virtualPen_(parts.virtualPen ? std::move(parts.virtualPen) : std::make_unique<NoPeers>()) {
  guideRow_[0].store(80);
  guideRow_[1].store(400);
  guideVisible_[0].store(1);
  guideVisible_[1].store(1);
  minimumWidth_.store(ReadMinimumWidth());
  minimumHeight_.store(ReadMinimumHeight());
  LoadInitialMasks();
  const int32_t touchType = ReadTheSoftwareType();
  touchType_.store(touchType);
  // SetTouchType reloads the grid only on a change, so the first load has to happen here.
  LoadSpotSizeGridOf(touchType);
  for (PoolBuffer& buffer : pool_) buffer.frame.Create(kMaxTrackedWidth, kMaxTrackedHeight, 2);
}

CSpotTracker::~CSpotTracker() {
  // The thread goes first, so that nothing changes the masks while they are saved.
  Stop();
  WriteMinimumWidth(minimumWidth_.load());
  WriteMinimumHeight(minimumHeight_.load());
  if (noSaveMasks_.load() == 0) {
    masks_.SaveMask(kStaticMaskFileName, MaskPlane::kStatic);
    masks_.SaveMask(kDynamicMaskFileName, MaskPlane::kDynamic);
  }
}

// The dynamic mask is loaded only if the static one was; otherwise it keeps its all-pass state.
// The counter must be seeded after the load: UpdateDynamicMask opens pixels whose counter is 0, so
// without the seed the first update would reopen what the file had blocked.
void CSpotTracker::LoadInitialMasks() {
  if (masks_.LoadMask(kStaticMaskFileName, MaskPlane::kStatic)) {
    masks_.LoadMask(kDynamicMaskFileName, MaskPlane::kDynamic);
  }
  masks_.SeedBrightCounterFromDynamicMask();
}

void CSpotTracker::LoadSpotSizeGridOf(int32_t touchType) {
  spotSizeGrid_.LoadSpotSizeGrid(touchType == kTouchTypeFinger ? "FP" : "3D");
}

// The exchange compares and stores in one step, so setting the same type again reads no file. The
// type changes before the grid does, so a frame in between may test the new type against the old
// sizes. Call it on the user-interface thread, which owns the grid's path.
void CSpotTracker::SetTouchType(int32_t touchType) {
  if (touchType_.exchange(touchType) != touchType) LoadSpotSizeGridOf(touchType);
}

// Two separate stores, so one frame may pair the new width with the old height. Start replaces
// both with the stored settings.
void CSpotTracker::SetMinimumSpotSize(int32_t width, int32_t height) {
  minimumWidth_.store(width);
  minimumHeight_.store(height);
}

void CSpotTracker::SetGuideLine(int index, int32_t row, bool visible) {
  if (index < 0 || index > 1) return;
  guideRow_[index].store(row);
  guideVisible_[index].store(visible ? 1 : 0);
}

int32_t CSpotTracker::GuideLineRow(int index) const {
  return index == 0 || index == 1 ? guideRow_[index].load() : 0;
}

bool CSpotTracker::GuideLineVisible(int index) const {
  return (index == 0 || index == 1) && guideVisible_[index].load() != 0;
}

// Returns the number of blobs in the frame, which can exceed the number of rectangles copied: with
// 5 boxes and maxRects 3 it copies 3 and returns 5. Callers must bound their loop by their own
// array size. Null rects just asks for the count.
int32_t CSpotTracker::CopyDisplayRects(RECT* rects, int32_t maxRects) const {
  std::lock_guard<std::mutex> lock(displayLock_);
  const int32_t copied = std::clamp(std::min(displayCount_, maxRects), 0, kMaxDisplayRects);
  if (rects != nullptr && copied > 0) std::memcpy(rects, display_.data(), copied * sizeof(RECT));
  return displayCount_;
}

// The largest spot of the last frame that had one, in lens-corrected sixteenths of a camera pixel.
// Empty frames leave it as it was.
POINT CSpotTracker::CurrentSpot() const {
  std::lock_guard<std::mutex> lock(displayLock_);
  return currentSpot_;
}

// --- Thread and queue ------------------------------------------------------

bool CSpotTracker::Start(HWND previewWindow, int32_t width, int32_t height) {
  // Tested before Stop, so a refused size leaves a running tracker alone. A failed mask resize
  // further down does not: the tracker is stopped by then.
  if (width > kMaxTrackedWidth || height > kMaxTrackedHeight || width <= 0 || height <= 0)
    return false;
  Stop();
  minimumWidth_.store(ReadMinimumWidth());
  minimumHeight_.store(ReadMinimumHeight());
  // Resizing sets the masks back to all-pass, so a restart at the same size skips it and keeps
  // them.
  if (width != frameWidth_.load() || height != frameHeight_.load()) {
    if (!masks_.Resize(width, height)) return false;
    frameWidth_.store(width);
    frameHeight_.store(height);
  }
  previewWindow_.store(previewWindow);
  {
    // Stop leaves stopRequested_ set; unless it is cleared here, the new thread would exit at
    // once.
    std::lock_guard<std::mutex> lock(queueLock_);
    frameReady_ = false;
    stopRequested_ = false;
  }
  rates_ = FrameRateBlock{};
  rates_.frequency = platform::QueryPerformanceFrequency();
  rates_.start = rates_.lastMeasurement = platform::QueryPerformanceCounter();
  recentRate_.store(0.0f);
  averageRate_.store(0.0f);
  totalFrames_.store(0);
  // While the check is active, HandOff notes spots without passing them on as input;
  // RunStartupCheck ends it.
  startupCheck_.spotSeen = 0;
  startupCheck_.frames = 0;
  startupCheck_.active.store(1);
  // Must come before the thread is created: a later store could wipe out the thread's own 1, and
  // Stop would then wait its full bound.
  threadDone_.store(0);
  // The input device is made now, so the first touch finds it settled.
  platform::StartInput();
  thread_ = std::thread([this] { ThreadMain(); });
  running_.store(1);
  return true;
}

// May be called again or without a thread; the queue is still emptied and the check and preview
// window cleared.
void CSpotTracker::Stop() {
  if (thread_.joinable()) {
    running_.store(0);
    {
      // Setting the flag under the lock keeps it from falling between the thread's test of the
      // condition and its sleep, which would lose the wake-up.
      std::lock_guard<std::mutex> lock(queueLock_);
      stopRequested_ = true;
    }
    wake_.notify_all();
    // The tracker thread may be waiting in a send to this thread's windows;
    // serving sends while waiting lets it finish. Joining afterwards keeps
    // the thread from outliving the tracker even past the bound.
    ::WaitWithSends([this] { return threadDone_.load() != 0; }, kStopWaitMs);
    thread_.join();
  }
  // Buffers still queued go back to the pool unprocessed.
  std::lock_guard<std::mutex> lock(queueLock_);
  // A count of 1 marks a buffer as free, which is what FindFreeBuffer looks for.
  for (int32_t i = 0; i < queueLength_; ++i) queue_[i]->references.store(1);
  queueLength_ = 0;
  startupCheck_.active.store(0);
  previewWindow_.store(nullptr);
}

// pixels must hold width * height elements; they are copied, so the caller may reuse them on
// return. False means the frame was dropped.
bool CSpotTracker::PushFrame(const unsigned short* pixels, int32_t width, int32_t height) {
  if (running_.load() == 0 || pixels == nullptr) return false;
  if (width <= 0 || height <= 0 || width > kMaxTrackedWidth || height > kMaxTrackedHeight)
    return false;
  PoolBuffer* buffer = nullptr;
  for (int look = 0; look < kFreeBufferLooks; ++look) {
    if (look > 0) std::this_thread::sleep_for(kFreeBufferSleep);
    buffer = FindFreeBuffer();
    if (buffer != nullptr) break;
  }
  if (buffer == nullptr) return false;
  // A buffer of the same pixel count keeps its memory.
  buffer->frame.Create(width, height, 2);
  std::memcpy(buffer->frame.Data(), pixels, static_cast<size_t>(width) * height * 2);
  // 2 means queued or in processing. It is set before the buffer is queued, because the tracker
  // may take and release it at once, and a later store would undo that release and lose the
  // buffer.
  buffer->references.store(2);
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    queue_[queueLength_++] = buffer;
    if (queueLength_ > longestQueue_.load()) longestQueue_.store(queueLength_);
    frameReady_ = true;
  }
  wake_.notify_one();
  return true;
}

// Only the capture thread takes buffers, so a free buffer stays free until
// this thread queues it.
CSpotTracker::PoolBuffer* CSpotTracker::FindFreeBuffer() {
  for (PoolBuffer& buffer : pool_) {
    if (buffer.references.load() == 1) return &buffer;
  }
  return nullptr;
}

// Takes the oldest buffer. Its count stays at 2, so the capture thread cannot refill it until
// DrainQueue has finished with it.
CSpotTracker::PoolBuffer* CSpotTracker::TakeQueued() {
  std::lock_guard<std::mutex> lock(queueLock_);
  if (queueLength_ == 0) return nullptr;
  PoolBuffer* first = queue_[0];
  for (int32_t i = 1; i < queueLength_; ++i) queue_[i - 1] = queue_[i];
  --queueLength_;
  return first;
}

void CSpotTracker::ThreadMain() {
  platform::SetCurrentThreadPriority(platform::ThreadPriority::kHighest);
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(queueLock_);
      wake_.wait(lock, [this] { return stopRequested_ || frameReady_; });
      if (stopRequested_) break;
      // The flag is no count: several pushes may end in one wake-up, so DrainQueue empties the
      // queue. Clearing it before draining means a push during the drain sets it again, at worst
      // for one empty pass.
      frameReady_ = false;
    }
    DrainQueue();
  }
  threadDone_.store(1);
}

void CSpotTracker::DrainQueue() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(queueLock_);
      // Looked at before each frame, so stopping waits for the current frame and not for the whole
      // queue; Stop reclaims the rest.
      if (stopRequested_) return;
    }
    PoolBuffer* buffer = TakeQueued();
    if (buffer == nullptr) return;
    ProcessFrame(buffer->frame);
    buffer->references.fetch_sub(1);
  }
}

// --- The per-frame pipeline ------------------------------------------------

void CSpotTracker::ProcessFrame(CImageFrameT<unsigned short>& frame) {
  // While clutter is collected, a frame feeds the clutter mask alone: no detection, input, rate
  // count or startup check.
  if (masks_.ClutterDetectionActive()) {
    masks_.AccumulateClutter(frame);
    return;
  }
  const int32_t blobCount = DetectBlobs(frame);
  // Runs after detection has brought the bright counter up to date, and after DetectBlobs has
  // dropped the read lock, since the mask update takes the same lock exclusively and would
  // deadlock under it.
  KeepDynamicMask();
  const TBlobObject* objects = detector_.GetObjs();
  if (SpotSettingRoute.IsActive()) {
    {
      std::lock_guard<std::mutex> lock(displayLock_);
      displayCount_ = blobCount;
    }
    ReportSpotSetting(objects, blobCount);
    return;
  }
  const int32_t count = BuildCandidates(objects, blobCount);
  SortCandidates(count);
  HandOff(frame, count);
  CountFrameRates();
  RunStartupCheck(count);
}

int32_t CSpotTracker::DetectBlobs(CImageFrameT<unsigned short>& frame) {
  // Scales the setting from 0..255 to 0..60 with truncation: 255 gives 60, 100 gives 23, and 4 or
  // less gives 0.
  const int32_t interval = fixedBlobTime_.load() * 60 / 255;
  auto readLock = masks_.LockForReading();
  return static_cast<int32_t>(detector_(frame, lumaThreshold_.load(), masks_.BrightCounter(),
                                        masks_.DynamicMask(), interval));
}

// Updates on the first frame and then on every tenth. With masking off or a calibration active,
// each frame clears the mask and the bright counter and restarts the cycle, so masking updates at
// once when it resumes.
void CSpotTracker::KeepDynamicMask() {
  if (!CalibrationRoute.IsActive() && dynamicMasking_.load() != 0) {
    if (dynamicMaskFrames_ % kDynamicMaskPeriod == 0) masks_.UpdateDynamicMask();
    dynamicMaskFrames_ = (dynamicMaskFrames_ + 1) % kDynamicMaskPeriod;
  } else {
    dynamicMaskFrames_ = 0;
    masks_.ResetDynamicMask();
  }
}

// Picks the largest bounding box, the first one on a tie. A box exactly at the minimum size counts
// here, while BuildCandidates wants it larger.
void CSpotTracker::ReportSpotSetting(const TBlobObject* objects, int32_t count) {
  const int32_t minimumWidth = minimumWidth_.load();
  const int32_t minimumHeight = minimumHeight_.load();
  const TBlobObject* best = nullptr;
  int64_t bestBoxArea = 0;
  for (int32_t i = 0; i < count; ++i) {
    const TBlobObject& blob = objects[i];
    const int32_t width = blob.right - blob.left;
    const int32_t height = blob.bottom - blob.top;
    if (width < minimumWidth || height < minimumHeight) continue;
    const int64_t boxArea = static_cast<int64_t>(width) * height;
    if (boxArea > bestBoxArea) {
      bestBoxArea = boxArea;
      best = &blob;
    }
  }
  // Read again because the route can be switched off after ProcessFrame tested it.
  const int32_t mode = SpotSettingRoute.mode.load();
  if (best == nullptr || mode == 0) return;
  const POINT centre = BlobCentre16(*best);
  // Mode 2 (a replayed video) reports like live measurement, in whole pixels.
  const LPARAM position =
      mode == 1 ? PackWords(centre.x, centre.y) : PackWords(centre.x >> 4, centre.y >> 4);
  PostMessage(SpotSettingRoute.target.load(), kMsgSpotSetting, static_cast<WPARAM>(bestBoxArea),
              position);
}

// Compares the box area with a share of the size expected at that place. Finger mode takes
// spotProportion_ percent: at 50 and an expected 300 the threshold is 150, so 12 x 12 fails and 13
// x 12 passes. Other types take a fifth, here 60. Where the grid gives 0, any box with a positive
// area passes. The expected size is written out even on failure.
bool CSpotTracker::PassesSizeTest(POINT camera16, int32_t width, int32_t height,
                                  int32_t* normalisedSize) const {
  const POINT screen = calibration_.MapToScreen(camera16);
  const int32_t size = spotSizeGrid_.SpotSizeAt(screen.x, screen.y);
  *normalisedSize = size;
  float threshold;
  if (touchType_.load() == kTouchTypeFinger) {
    threshold = static_cast<float>(static_cast<int64_t>(spotProportion_.load()) * size / 100);
  } else {
    threshold = static_cast<float>(size * 0.2f);
  }
  return static_cast<float>(static_cast<int64_t>(width) * height) > threshold;
}

int32_t CSpotTracker::BuildCandidates(const TBlobObject* objects, int32_t blobCount) {
  const int32_t minimumWidth = minimumWidth_.load();
  const int32_t minimumHeight = minimumHeight_.load();
  const bool calibrating = CalibrationRoute.IsActive();
  const int32_t boxes = std::min(blobCount, kMaxDisplayRects);
  int32_t count = 0;
  for (int32_t i = 0; i < boxes; ++i) {
    const TBlobObject& blob = objects[i];
    // Boxes are recorded before any filter, so the preview shows rejected blobs too. They go to a
    // work array first, so that displayLock_ is held just for the copy at the end and not during
    // the mapping.
    displayWork_[i] = RECT{blob.left, blob.top, blob.right, blob.bottom};
    const POINT centre = BlobCentre16(blob);
    const int32_t width = blob.right - blob.left;
    const int32_t height = blob.bottom - blob.top;
    if (width <= minimumWidth || height <= minimumHeight) continue;
    int32_t size = 0;
    if (!PassesSizeTest(centre, width, height, &size)) continue;
    TSpotCandidate candidate{blob.area,  centre.x,    centre.y, blob.left, blob.top,
                             blob.right, blob.bottom, size,     0,         0};
    // Calibration samples carry the corrected point too: a manual
    // calibration fits the model to the points it will later map.
    const POINT corrected = CorrectLens(centre);
    candidate.x16 = corrected.x;
    candidate.y16 = corrected.y;
    // During a calibration the points are not mapped or dropped as off-screen, and the screen
    // position stays 0, 0.
    if (!calibrating) {
      bool offScreen = false;
      const POINT screen = calibration_.MapToScreen(corrected, &offScreen);
      if (offScreen) continue;
      candidate.screenX = screen.x;
      candidate.screenY = screen.y;
    }
    candidates_[count++] = candidate;
  }
  std::lock_guard<std::mutex> lock(displayLock_);
  std::memcpy(display_.data(), displayWork_.data(), boxes * sizeof(RECT));
  displayCount_ = blobCount;
  return count;
}

void CSpotTracker::SortCandidates(int32_t count) {
  if (count < 2) return;
  // Largest area first; a heap sort needs no memory of its own.
  const auto smallerFirst = [](const TSpotCandidate& a, const TSpotCandidate& b) {
    // The heap algorithms sort ascending by this order, so "greater" gives descending areas: 5, 9,
    // 2 becomes 9, 5, 2. HandOff and RunStartupCheck rely on the largest being at index 0. Equal
    // areas come in no fixed order.
    return a.area > b.area;
  };
  std::make_heap(candidates_.begin(), candidates_.begin() + count, smallerFirst);
  std::sort_heap(candidates_.begin(), candidates_.begin() + count, smallerFirst);
}

// Passes the sorted candidates to one receiver, in order of precedence: calibration, startup
// check, visible board application, desktop. Empty frames are reported as well, with null
// pointers, before the calibration test.
void CSpotTracker::HandOff(CImageFrameT<unsigned short>& frame, int32_t count) {
  const int32_t touchType = touchType_.load();
  virtualPen_->BeginFrame();
  const bool appVisible = boardApp_.LocateVisibleApp();
  POINT penPoint{0, 0};
  if (count == 0) {
    pen_.ReportPenPosition(nullptr);
    if (appVisible) {
      boardApp_.ToolHandler(nullptr, 0, touchType);
      boardApp_.GestureHandler(nullptr, 0, nullptr);
    } else {
      pen_.TrackTwoSpotGesture(0, nullptr);
    }
  } else {
    for (int32_t i = 0; i < count; ++i)
      virtualPen_->AddSpot(POINT{candidates_[i].screenX, candidates_[i].screenY});
    std::lock_guard<std::mutex> lock(displayLock_);
    currentSpot_ = POINT{candidates_[0].x16, candidates_[0].y16};
    penPoint = POINT{candidates_[0].screenX, candidates_[0].screenY};
  }
  virtualPen_->EndFrame();

  if (CalibrationRoute.IsActive()) {
    const HWND target = CalibrationRoute.target.load();
    if (CalibrationRoute.mode.load() == 1) {
      // SendMessage returns after the window has handled the frame, so the pointer stays valid; a
      // posted pointer could outlive the buffer's turn and show a later frame.
      SendMessage(target, kMsgCalibrateFrame, 0, reinterpret_cast<LPARAM>(&frame));
    } else if (count >= 1) {
      PostMessage(target, kMsgCalibrationSpot, 0,
                  PackWords(candidates_[0].x16, candidates_[0].y16));
    }
    return;
  }
  if (count == 0) return;
  if (startupCheck_.active.load() != 0) {
    startupCheck_.spotSeen = 1;
  } else if (appVisible) {
    boardApp_.SetEraserMultiple(eraserMultiple_.load());
    // A handler returning 0 has consumed the spots, and nothing more is reported. GestureHandler
    // is asked in finger mode only and gets the address of penPoint, so a change it makes carries
    // into the pen report.
    if (boardApp_.ToolHandler(candidates_.data(), count, touchType) == 0) return;
    if (touchType == kTouchTypeFinger &&
        boardApp_.GestureHandler(candidates_.data(), count, &penPoint) == 0)
      return;
    pen_.ReportPenPosition(&penPoint);
  } else {
    DriveDesktop(count, penPoint);
  }
}

// A recognised two-spot finger gesture turns the wheel instead of moving the pen; otherwise the
// largest spot drives the pen.
void CSpotTracker::DriveDesktop(int32_t count, POINT penPoint) {
  if (touchType_.load() == kTouchTypeFinger &&
      pen_.TrackTwoSpotGesture(count, candidates_.data()) != 0) {
    pen_.ReportWheelGesture(&penPoint, pen_.GestureWheelAmount());
    return;
  }
  pen_.ReportPenPosition(&penPoint);
}

void CSpotTracker::CountFrameRates() {
  const int64_t total = totalFrames_.load() + 1;
  totalFrames_.store(total);
  if (++rates_.sinceLast >= kRateMeasureFrames) {
    const int64_t now = platform::QueryPerformanceCounter();
    // A clock that has not moved (a test's) gives no rate rather than a
    // division by zero.
    if (now > rates_.lastMeasurement && now > rates_.start) {
      const double frequency = static_cast<double>(rates_.frequency);
      // With 10,000,000 ticks a second, 25 frames in 5,000,000 ticks give 50 frames a second. The
      // average divides all frames since Start by all the time since then.
      recentRate_.store(static_cast<float>(frequency * kRateMeasureFrames /
                                           static_cast<double>(now - rates_.lastMeasurement)));
      averageRate_.store(static_cast<float>(frequency * static_cast<double>(total) /
                                            static_cast<double>(now - rates_.start)));
    }
    rates_.lastMeasurement = now;
    rates_.sinceLast = 0;
  }
  const HWND notify = notifyWindow_.load();
  if (notify == nullptr) return;
  // Counts frames only while a window is set. Reports come every 20 frames and measurements every
  // 25, so a report may repeat the previous rates.
  if (++rateReportFrames_ >= kRateReportPeriod) {
    rateReportFrames_ = 0;
    PostMessage(notify, kMsgFrameRates, FrameRateParam(recentRate_.load()),
                static_cast<LPARAM>(FrameRateParam(averageRate_.load())));
  }
}

// Runs after HandOff, so the last checked frame still produces no input. Clutter is reported when
// some frame of the check had a spot and the largest spot of this last frame exceeds
// kStartupClutterArea; a spot that has gone by then does not count.
void CSpotTracker::RunStartupCheck(int32_t count) {
  if (startupCheck_.active.load() == 0) return;
  if (++startupCheck_.frames < kStartupCheckFrames) return;
  startupCheck_.active.store(0);
  const HWND notify = notifyWindow_.load();
  PostMessage(notify, kMsgStartupCheckDone, 0, 0);
  const int32_t firstArea = count > 0 ? candidates_[0].area : 0;
  if (startupCheck_.spotSeen != 0 && firstArea > kStartupClutterArea)
    PostMessage(notify, kMsgStartupClutter, 0, 0);
}

}  // namespace lumeno::tracking
