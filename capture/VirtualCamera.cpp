/*
 * Simulates a camera end to end: it lists itself beside the real cameras, answers control requests
 * from memory, and feeds rendered frames into a GStreamer appsrc. Each frame runs through one
 * path, PushOne, which grabs the screen, renders it with the scripted pen spot, encodes it if
 * MJPEG is set, copies it into a pooled buffer and pushes it. That path is driven either by the
 * feeder thread or by a direct PushFrame call, never both, because the rendering state has no
 * lock. Control values are atomics, so they may change while a frame renders. Start, Stop and
 * PushFrame test the thread object itself without a lock, so their calls must not overlap.
 */
#include "VirtualCamera.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <pthread.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "BufferHandOff.h"
#include "CameraDevicePath.h"
#include "CameraFormat.h"
#include "SpotTracker.h"

namespace lumeno::capture {
namespace {

// One YUY2 frame is 640 * 480 * 2 = 614400 bytes; the planes, the pool capacity and the appsrc
// queue limit are computed from these two.
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr uint32_t kV4l2Yuyv = MakeFourcc('Y', 'U', 'Y', 'V');
constexpr uint32_t kV4l2Mjpeg = MakeFourcc('M', 'J', 'P', 'G');

// The range means something only while present is true; DefinitionOf keeps callers away from the
// others.
struct ControlDefinition {
  bool present;
  CameraControlRange range;
};

// In CameraProperty order.
constexpr ControlDefinition kControls[kCameraPropertyCount] = {
    {true, {-64, 64, 1, 0, kCameraControlManual}},         // brightness
    {true, {0, 95, 1, 32, kCameraControlManual}},          // contrast
    {true, {-40, 40, 1, 0, kCameraControlManual}},         // hue
    {true, {0, 128, 1, 64, kCameraControlManual}},         // saturation
    {true, {0, 6, 1, 3, kCameraControlManual}},            // sharpness
    {true, {72, 500, 1, 100, kCameraControlManual}},       // gamma
    {false, {}},                                           // colour enable
    {true, {2800, 6500, 10, 4600, kCameraControlManual}},  // white balance
    {true, {0, 2, 1, 1, kCameraControlManual}},            // backlight compensation
    {true, {0, 100, 1, 0, kCameraControlManual}},          // gain
};

// Null stands for both an index outside the table and a property without a control, so callers
// need one test. The bounds are checked first because the index comes from outside.
const ControlDefinition* DefinitionOf(int32_t property) {
  if (property < 0 || property >= kCameraPropertyCount) return nullptr;
  return kControls[property].present ? &kControls[property] : nullptr;
}

std::string CapsText(uint32_t compression, int32_t fps) {
  const std::string size = ",width=" + std::to_string(kWidth) +
                           ",height=" + std::to_string(kHeight) +
                           ",framerate=" + std::to_string(fps) + "/1";
  // Codes other than kFourCcMjpg get raw YUY2 caps here; the constructor marks a camera with an
  // unknown code invalid.
  return compression == kFourCcMjpg ? "image/jpeg" + size : "video/x-raw,format=YUY2" + size;
}

}  // namespace

std::string VirtualCameraDevicePath() {
  return BuildCameraDevicePath(UsbCameraIds{"a088", "0820", "00", "virtual"});
}

bool IsVirtualCameraPath(std::string_view devicePath) {
  return SamePath(devicePath, VirtualCameraDevicePath());
}

CameraRecord VirtualCameraRecord() {
  CameraRecord record;
  record.friendlyName = kVirtualCameraName;
  record.devicePath = VirtualCameraDevicePath();
  record.formats.push_back(MakeCameraFormat(kV4l2Yuyv, kWidth, kHeight, 1, 30));
  record.formats.push_back(MakeCameraFormat(kV4l2Mjpeg, kWidth, kHeight, 1, 30));
  return record;
}

CVirtualCameraSource::CVirtualCameraSource(std::unique_ptr<ICameraSource> inner)
    : inner_(std::move(inner)) {}

bool CVirtualCameraSource::Enumerate(std::vector<CameraRecord>& cameras) {
  cameras.clear();
  if (inner_ && !inner_->Enumerate(cameras)) {
    // Drops whatever the inner source had added before it failed.
    cameras.clear();
    return false;
  }
  cameras.push_back(VirtualCameraRecord());
  return true;
}

CVirtualCameraControls::CVirtualCameraControls() {
  for (int32_t i = 0; i < kCameraPropertyCount; ++i)
    values_[i].store(kControls[i].range.defaultValue);
}

bool CVirtualCameraControls::QueryRange(int32_t property, CameraControlRange& range) {
  const ControlDefinition* definition = DefinitionOf(property);
  if (definition == nullptr) return false;
  range = definition->range;
  return true;
}

bool CVirtualCameraControls::Get(int32_t property, int32_t& value) {
  if (DefinitionOf(property) == nullptr) return false;
  value = values_[property].load();
  return true;
}

bool CVirtualCameraControls::Set(int32_t property, int32_t value, uint32_t /*flags*/) {
  const ControlDefinition* definition = DefinitionOf(property);
  if (definition == nullptr) return false;
  const CameraControlRange& r = definition->range;
  // The step counts from the minimum, not from zero. White balance 4610 passes, since 4610 - 2800
  // = 1810 divides by 10; 4605 leaves 5 and is refused. Controls that are present have a step of
  // at least 1, so the remainder is defined.
  if (value < r.min || value > r.max || (value - r.min) % r.step != 0) return false;
  values_[property].store(value);
  return true;
}

// Three separate loads: a Set running meanwhile may show in one value and not yet in another, for
// that frame only.
sim::CameraExposure CVirtualCameraControls::Exposure() const {
  return sim::CameraExposure{values_[kCameraBrightness].load(), values_[kCameraContrast].load(),
                             values_[kCameraGain].load()};
}

// The camera size in both option sets and the screen size in the view are overwritten, so that
// homography, renderer and caps agree whatever the caller filled in.
CVirtualCamera::CVirtualCamera(VirtualCameraSetup setup) : setup_(std::move(setup)) {
  setup_.frames.cameraWidth = kWidth;
  setup_.frames.cameraHeight = kHeight;
  setup_.view.cameraWidth = kWidth;
  setup_.view.cameraHeight = kHeight;
  setup_.view.screenWidth = setup_.screenWidth;
  setup_.view.screenHeight = setup_.screenHeight;
  const std::optional<sim::Homography> map = sim::Homography::FromView(setup_.view);
  // A view without a homography still gets a renderer with a default one, so CameraPoint has an
  // object to call even on an invalid camera.
  frames_ = std::make_unique<sim::CVirtualCameraFrames>(
      map.value_or(sim::Homography()), setup_.screenWidth, setup_.screenHeight, setup_.frames);
  const bool knownCode = setup_.compression == kFourCcYuy2 || setup_.compression == kFourCcMjpg;
  const bool rateOk = setup_.framesPerSecond >= 1 && setup_.framesPerSecond <= 120;
  if (!setup_.grabScreen)
    setup_.grabScreen = [](platform::ScreenImage& s) { platform::GrabScreen(s); };
  frame_.Create(kWidth, kHeight, 2);
  if (setup_.compression == kFourCcMjpg) {
    jpeg_ = tjInitCompress();
    // tjBufSize gives the worst case for this size and subsampling, which is what lets EncodeJpeg
    // forbid reallocation.
    jpegCapacity_ = tjBufSize(kWidth, kHeight, TJSAMP_422);
    jpegBuffer_ = tjAlloc(static_cast<int>(jpegCapacity_));
    // Chroma stays neutral: only the luma plane changes per frame.
    planes_.assign(static_cast<size_t>(kWidth) * kHeight * 2, 0x80);
  }
  const bool jpegOk = setup_.compression != kFourCcMjpg || (jpeg_ != nullptr && jpegBuffer_);
  // A frame has at most one pen, and clear keeps the capacity, so rendering does not allocate
  // here.
  pens_.reserve(1);
  // MakeBufferPool stands last so that GStreamer is initialised and a pool made only when all
  // other conditions hold.
  valid_ = map.has_value() && knownCode && rateOk && jpegOk && frame_.Data() != nullptr &&
           MakeBufferPool();
}

bool CVirtualCamera::MakeBufferPool() {
  // Fits either encoding: jpegCapacity_ stays 0 for YUY2, which leaves 614400 bytes.
  const size_t capacity = std::max<size_t>(static_cast<size_t>(kWidth) * kHeight * 2,
                                           static_cast<size_t>(jpegCapacity_));
  if (!gst_init_check(nullptr, nullptr, nullptr)) return false;
  pool_ = gst_buffer_pool_new();
  GstStructure* config = gst_buffer_pool_get_config(pool_);
  // Four buffers are allocated up front and 0 sets no upper limit, so the pool grows rather than
  // blocks; the appsrc queue does the throttling.
  gst_buffer_pool_config_set_params(config, nullptr, static_cast<guint>(capacity), 4, 0);
  // The pool takes ownership of config, and it must be configured before it is activated.
  return gst_buffer_pool_set_config(pool_, config) && gst_buffer_pool_set_active(pool_, TRUE);
}

// The feeder has to be joined first, as it uses the encoder, its buffer and the pool freed below.
CVirtualCamera::~CVirtualCamera() {
  Stop();
  if (jpeg_ != nullptr) tjDestroy(static_cast<tjhandle>(jpeg_));
  if (jpegBuffer_ != nullptr) tjFree(jpegBuffer_);
  // Buffers still in a pipeline keep the pool alive until they come back.
  if (pool_ != nullptr) {
    gst_buffer_pool_set_active(pool_, FALSE);
    gst_object_unref(pool_);
  }
}

TSourceElement CVirtualCamera::SourceElement() const {
  // Two frames of queue, then the feeder waits for the pipeline.
  const size_t frameBytes = static_cast<size_t>(kWidth) * kHeight * 2;
  // The limit is in bytes, 2 * 614400 = 1228800, so more than two frames can queue when they are
  // JPEGs smaller than a raw frame.
  return TSourceElement{"appsrc",
                        {{"caps", CapsText(setup_.compression, setup_.framesPerSecond)},
                         {"format", "time"},
                         {"is-live", "true"},
                         {"block", "true"},
                         {"max-bytes", std::to_string(2 * frameBytes)}}};
}

TCaptureFormat CVirtualCamera::Format() const {
  TCaptureFormat format;
  format.compression = setup_.compression;
  format.width = kWidth;
  format.height = kHeight;
  format.framesPerSecond = setup_.framesPerSecond;
  return format;
}

// Takes the luma from the low byte of each YUY2 element and drops the high byte, so the JPEG is
// grey even if the rendered frame has colour.
bool CVirtualCamera::EncodeJpeg(size_t& size) {
  const size_t lumaBytes = static_cast<size_t>(kWidth) * kHeight;
  const unsigned short* px = frame_.Data();
  for (size_t i = 0; i < lumaBytes; ++i) planes_[i] = static_cast<uint8_t>(px[i] & 0xFF);
  // In 4:2:2 each chroma plane has half the width and full height: luma takes 307200 bytes, U
  // starts there and V at 460800.
  const unsigned char* planes[3] = {planes_.data(), planes_.data() + lumaBytes,
                                    planes_.data() + lumaBytes + lumaBytes / 2};
  const int strides[3] = {kWidth, kWidth / 2, kWidth / 2};
  // Goes in as the buffer's capacity and comes back as the length of the JPEG.
  unsigned long jpegSize = jpegCapacity_;
  if (tjCompressFromYUVPlanes(static_cast<tjhandle>(jpeg_), planes, kWidth, strides, kHeight,
                              TJSAMP_422, &jpegBuffer_, &jpegSize, setup_.jpegQuality,
                              TJFLAG_NOREALLOC) != 0)
    return false;
  size = jpegSize;
  return true;
}

// On success data points into this object's own frame or JPEG buffer and holds only until the next
// call, so PushOne copies it.
bool CVirtualCamera::RenderAndEncode(int64_t frameIndex, const uint8_t*& data, size_t& size) {
  setup_.grabScreen(screen_);
  frames_->SetScreen(screen_);
  pens_.clear();
  // Script time follows the frame index, not the clock: at 30 frames per second frame 45 is at
  // 1500 ms. Multiplying before dividing keeps the rounding below one millisecond.
  const int64_t timeMs = frameIndex * 1000 / setup_.framesPerSecond;
  if (const std::optional<sim::Point2> pen = setup_.script.PenAt(timeMs)) pens_.push_back(*pen);
  frames_->Render(frame_, pens_, static_cast<uint32_t>(frameIndex), controls_.Exposure());
  if (setup_.compression == kFourCcMjpg) {
    if (!EncodeJpeg(size)) return false;
    data = jpegBuffer_;
    return true;
  }
  data = reinterpret_cast<const uint8_t*>(frame_.Data());
  size = static_cast<size_t>(kWidth) * kHeight * 2;
  return true;
}

bool CVirtualCamera::PushFrame(GstElement* appsrc, int64_t frameIndex) {
  // Stays true after the feeder has ended by itself, until Stop joins it.
  if (feeder_.joinable()) return false;
  return PushOne(appsrc, frameIndex);
}

bool CVirtualCamera::PushOne(GstElement* appsrc, int64_t frameIndex) {
  if (!valid_ || appsrc == nullptr || frameIndex < 0) return false;
  const uint8_t* data = nullptr;
  size_t size = 0;
  // Comes before the buffer is acquired, so a failed encoding has no buffer to give back.
  if (!RenderAndEncode(frameIndex, data, size)) return false;
  GstBuffer* buffer = nullptr;
  if (gst_buffer_pool_acquire_buffer(pool_, &buffer, nullptr) != GST_FLOW_OK) return false;
  TakeOverBuffer(buffer);
  gst_buffer_fill(buffer, 0, data, size);
  // Pool buffers have the full capacity; without this a JPEG would carry stale bytes behind its
  // end.
  gst_buffer_set_size(buffer, static_cast<gssize>(size));
  // Whole nanoseconds: at 30 frames per second the period is 33333333, and frame 30 is stamped
  // 999999990.
  const GstClockTime period = GST_SECOND / static_cast<GstClockTime>(setup_.framesPerSecond);
  GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(frameIndex) * period;
  GST_BUFFER_DURATION(buffer) = period;
  HandOverBuffer(buffer);
  // The appsrc takes the buffer whatever it answers.
  if (gst_app_src_push_buffer(GST_APP_SRC(appsrc), buffer) != GST_FLOW_OK) return false;
  pushed_.fetch_add(1);
  return true;
}

bool CVirtualCamera::Start(GstElement* appsrc) {
  if (!valid_ || appsrc == nullptr || feeder_.joinable()) return false;
  {
    std::lock_guard lock(stopLock_);
    stopRequested_ = false;
  }
  // The feeder thread owns this reference and drops it as its last step.
  gst_object_ref(appsrc);
  // Set before the thread exists, so it cannot overwrite the 0 a quickly ending feeder stores.
  feeding_.store(1);
  feeder_ = std::thread([this, appsrc] { FeederMain(appsrc); });
  return true;
}

void CVirtualCamera::Stop() {
  if (!feeder_.joinable()) return;
  {
    // Under the lock, the flag cannot change between the feeder's test and its wait, which would
    // lose the wake-up.
    std::lock_guard lock(stopLock_);
    stopRequested_ = true;
  }
  stopSignal_.notify_all();
  // Also waits for a push in progress, including one held up by a full queue.
  feeder_.join();
}

void CVirtualCamera::FeederMain(GstElement* appsrc) {
  // Named, so that its CPU time (the simulated camera's, not the program's)
  // can be told apart when the program is measured.
  pthread_setname_np(pthread_self(), "lumeno-vcam");
  using Clock = std::chrono::steady_clock;
  const auto period = std::chrono::nanoseconds(1000000000 / setup_.framesPerSecond);
  const Clock::time_point start = Clock::now();
  // A restart continues the frame times where the last run ended.
  const int64_t first = nextFrame_;
  for (int64_t n = first;; ++n) {
    {
      // Deadlines count from the start, so delays do not add up; a late frame finds its deadline
      // past and goes out at once. The lock is released before the push, so Stop can set the flag
      // meanwhile.
      std::unique_lock lock(stopLock_);
      if (setup_.paced)
        stopSignal_.wait_until(lock, start + (n - first) * period,
                               [this] { return stopRequested_; });
      if (stopRequested_) break;
    }
    if (!PushOne(appsrc, n)) break;
    // Moves on only after an accepted push, so the next run repeats the index that failed.
    nextFrame_ = n + 1;
  }
  feeding_.store(0);
  gst_object_unref(appsrc);
}

bool FitCalibrationToVirtualCamera(const CVirtualCamera& camera, CalibrationSet& calibration) {
  const int width = camera.Setup().screenWidth;
  const int height = camera.Setup().screenHeight;
  std::vector<CalibPointPair> pairs;
  for (int row = 0; row < 5; ++row) {
    for (int column = 0; column < 5; ++column) {
      // Points lie at 10, 30, 50, 70 and 90 percent of each side, so column 2 of a 1024 wide
      // screen is at 512.
      const sim::Point2 screen{width * (1 + 2.0 * column) / 10.0, height * (1 + 2.0 * row) / 10.0};
      // The camera point is then scaled to sixteenths of a pixel and rounded: 320.5 becomes 5128.
      const sim::Point2 seen = camera.CameraPoint(screen);
      // The tracker's samples carry its lens correction, like the spots it maps.
      const POINT sample =
          tracking::CorrectLens(POINT{static_cast<int32_t>(std::lround(seen.x * 16)),
                                      static_cast<int32_t>(std::lround(seen.y * 16))});
      pairs.push_back(CalibPointPair{static_cast<int32_t>(screen.x), static_cast<int32_t>(screen.y),
                                     sample.x, sample.y});
    }
  }
  calibration.SetImageSize(camera.Format().width, camera.Format().height);
  calibration.SetScreenSize(width, height);
  calibration.SetPairs(std::move(pairs));
  return calibration.Fit();
}

}  // namespace lumeno::capture
