// The virtual camera: a capture source for machines without a camera. The
// simulator renders what a camera would see of the screen (GrabScreen
// through a homography) with pen spots from a script, and a feeder thread
// pushes the frames, YUY2 or MJPEG, into the capture graph's appsrc at a
// steady rate. Its controls behave like a UVC webcam's, and brightness,
// contrast and gain drive the simulated exposure.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "CalibrationSet.h"
#include "CameraControls.h"
#include "CameraSource.h"
#include "CaptureGraph.h"
#include "Homography.h"
#include "PenScript.h"
#include "VirtualCameraFrames.h"
#include "platform/surface.h"

typedef struct _GstElement GstElement;
typedef struct _GstBufferPool GstBufferPool;

namespace lumeno::capture {

inline constexpr char kVirtualCameraName[] = "Lumeno Virtual Camera";

// The virtual camera's device path: the built-in vendor and product ids,
// interface 00, bus part "virtual", so the catalogue's built-in prefix
// accepts it.
std::string VirtualCameraDevicePath();
bool IsVirtualCameraPath(std::string_view devicePath);

// The catalogue record: name, path, no V4L2 node (deviceNode empty,
// deviceInstance -1), formats "640 X 480 YUY2" and "640 X 480 MJPG" at 30
// frames per second.
CameraRecord VirtualCameraRecord();

// Another source's cameras followed by the virtual camera. A failed
// enumeration of the inner source stays a failure (cameras empty); a null
// inner source offers the virtual camera alone.
class CVirtualCameraSource final : public ICameraSource {
 public:
  explicit CVirtualCameraSource(std::unique_ptr<ICameraSource> inner);
  bool Enumerate(std::vector<CameraRecord>& cameras) override;

 private:
  std::unique_ptr<ICameraSource> inner_;
};

// UVC-like controls held in memory: brightness -64 ... 64 (0), contrast
// 0 ... 95 (32), hue -40 ... 40 (0), saturation 0 ... 128 (64), sharpness
// 0 ... 6 (3), gamma 72 ... 500 (100), white balance 2800 ... 6500 step 10
// (4600), backlight compensation 0 ... 2 (1), gain 0 ... 100 (0); defaults in
// brackets, step 1 unless named, every one in manual mode. ColorEnable has
// no control. Set refuses a value outside the range or off the step. Any
// thread.
class CVirtualCameraControls final : public ICameraControls {
 public:
  CVirtualCameraControls();

  bool IsAvailable() const override { return true; }
  bool QueryRange(int32_t property, CameraControlRange& range) override;
  bool Get(int32_t property, int32_t& value) override;
  bool Set(int32_t property, int32_t value, uint32_t flags) override;

  // Brightness, contrast and gain as the simulator's exposure.
  sim::CameraExposure Exposure() const;

 private:
  std::array<std::atomic<int32_t>, kCameraPropertyCount> values_;
};

struct VirtualCameraSetup {
  uint32_t compression = kFourCcYuy2;  // kFourCcYuy2 or kFourCcMjpg
  int32_t framesPerSecond = 30;        // 1 ... 120
  // false: the feeder pushes the next frame as soon as the pipeline takes
  // it (tests); frame times still come from the frame count.
  bool paced = true;
  int screenWidth = 1024;  // the screen the homography maps
  int screenHeight = 768;
  sim::ScreenView view;  // where the screen sits in the camera image
  sim::VirtualCameraOptions frames;
  sim::PenScript script;
  // Fills the screen content of each frame; null: platform::GrabScreen.
  std::function<void(platform::ScreenImage&)> grabScreen;
  int jpegQuality = 90;
};

class CVirtualCamera {
 public:
  explicit CVirtualCamera(VirtualCameraSetup setup = {});
  // Stops the feeder.
  ~CVirtualCamera();
  CVirtualCamera(const CVirtualCamera&) = delete;
  CVirtualCamera& operator=(const CVirtualCamera&) = delete;

  // False when the setup's view folds the screen, the rate is out of range,
  // the compression is neither code or the JPEG encoder did not start; such
  // a camera pushes nothing.
  bool Valid() const { return valid_; }

  CVirtualCameraControls& Controls() { return controls_; }
  // What CCaptureGraph::Start takes for this camera: an appsrc with the
  // format's caps, and the format.
  TSourceElement SourceElement() const;
  TCaptureFormat Format() const;

  // Starts the feeder thread on appsrc (a running graph's Source(); kept
  // referenced until Stop). False when invalid, already started or appsrc
  // is null. The thread ends by itself when the pipeline refuses a buffer;
  // Stop is still needed before the next Start. Frame times continue from
  // the feeder's previous run.
  bool Start(GstElement* appsrc);
  // Ends the feeder thread; harmless when not started.
  void Stop();
  bool Feeding() const { return feeding_.load() != 0; }

  // Renders frame frameIndex (its time frameIndex / rate) and pushes it into
  // appsrc: what the feeder does for each frame. False while the feeder is
  // started, when invalid, encoding failed or the pipeline refused the buffer.
  bool PushFrame(GstElement* appsrc, int64_t frameIndex);
  // Frames pushed so far, by the feeder and PushFrame.
  int64_t FramesPushed() const { return pushed_.load(); }

  // The camera point of a screen point.
  sim::Point2 CameraPoint(sim::Point2 screen) const { return frames_->CameraPoint(screen); }
  const VirtualCameraSetup& Setup() const { return setup_; }

 private:
  void FeederMain(GstElement* appsrc);
  bool RenderAndEncode(int64_t frameIndex, const uint8_t*& data, size_t& size);
  bool EncodeJpeg(size_t& size);
  bool MakeBufferPool();
  bool PushOne(GstElement* appsrc, int64_t frameIndex);

  VirtualCameraSetup setup_;
  bool valid_ = false;
  CVirtualCameraControls controls_;
  std::unique_ptr<sim::CVirtualCameraFrames> frames_;

  // Rendering state: the feeder thread's, or PushFrame's caller's.
  platform::ScreenImage screen_;
  CImageFrameT<unsigned short> frame_;
  std::vector<sim::Point2> pens_;
  void* jpeg_ = nullptr;         // tjhandle
  std::vector<uint8_t> planes_;  // Y, then U and V of 4:2:2
  unsigned char* jpegBuffer_ = nullptr;
  unsigned long jpegCapacity_ = 0;

  // Recycles the pushed buffers once the pipeline lets go of them.
  GstBufferPool* pool_ = nullptr;

  std::thread feeder_;
  std::mutex stopLock_;
  std::condition_variable stopSignal_;
  bool stopRequested_ = false;  // guarded by stopLock_
  int64_t nextFrame_ = 0;       // the feeder's next frame index; feeder thread while it runs
  std::atomic<int32_t> feeding_{0};
  std::atomic<int64_t> pushed_{0};
};

// Fits calibration as a 5 x 5 manual calibration of the virtual camera
// would: the grid's screen points with their exact camera points, lens
// corrected as the tracker's calibration samples are. False when the fit is
// refused.
bool FitCalibrationToVirtualCamera(const CVirtualCamera& camera, CalibrationSet& calibration);

}  // namespace lumeno::capture
