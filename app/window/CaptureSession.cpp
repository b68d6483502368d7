/*
 * Runs one camera at a time through the capture graph, fed either by generated frames or by a V4L2
 * device node. Start chooses the branch by whether the record has a node, and a failure in either
 * branch ends in Stop, so a half-built capture is taken down in one place. The error text outlives
 * that Stop and can be read afterwards. Controls are looked up on each call, because the object
 * behind them changes with the camera.
 */
#include "CaptureSession.h"

#include <fcntl.h>
#include <unistd.h>

#include "PenScript.h"
#include "platform/desktopgrab.h"
#include "platform/surface.h"
#include "platform/ui.h"

namespace lumeno::window {

namespace {

// Controls for no camera: every call fails.
class NoCameraControls final : public capture::ICameraControls {
 public:
  bool IsAvailable() const override { return false; }
  bool QueryRange(int32_t, capture::CameraControlRange&) override { return false; }
  bool Get(int32_t, int32_t&) override { return false; }
  bool Set(int32_t, int32_t, uint32_t) override { return false; }
};

// It has no state, so one object can serve all sessions, and Controls() can return a reference
// even with no camera.
NoCameraControls noCamera;

constexpr uint8_t kVirtualScreenBlackLuma = 20;
constexpr uint8_t kVirtualScreenWhiteLuma = 100;

}  // namespace

CCaptureSession::CCaptureSession(const ProgramOptions& options) : options_(options) {}

// Stop is needed here: the descriptor is a plain int that no member closes, and members die in
// reverse order of declaration, which would destroy the virtual camera before the graph it feeds.
CCaptureSession::~CCaptureSession() { Stop(); }

bool CCaptureSession::MakeVirtualCameraSetup(const ProgramOptions& options,
                                             capture::VirtualCameraSetup* setup,
                                             std::string* error) {
  setup->framesPerSecond = options.framesPerSecond;
  setup->screenWidth = GetSystemMetrics(SM_CXSCREEN);
  setup->screenHeight = GetSystemMetrics(SM_CYSCREEN);
  setup->view.screenWidth = setup->screenWidth;
  setup->view.screenHeight = setup->screenHeight;
  // A whiteboard camera looks through an infrared filter: the screen reaches
  // it dimly, so that with the normal-usage profile's high contrast only the
  // pen is bright, while the calibration profile's brightness and gain still
  // show the screen's patterns.
  setup->frames.screenBlackLuma = kVirtualScreenBlackLuma;
  setup->frames.screenWhiteLuma = kVirtualScreenWhiteLuma;
  // What the X screen shows, other programs' windows included; without a
  // display, what our own full-screen windows show.
  setup->grabScreen = [](platform::ScreenImage& into) {
    if (!platform::GrabDesktop(into)) platform::GrabScreen(into);
  };
  // No script is not an error; setup->script stays as the caller passed it.
  if (options.script.empty()) return true;
  sim::PenScriptError why;
  std::optional<sim::PenScript> script = sim::PenScript::Load(options.script, &why);
  if (!script) {
    *error = "the pen script " + options.script + " is not usable (line " +
             std::to_string(why.line) + ": " + why.message + ")";
    // At this point setup already holds the rate, sizes, lumas and grabber, so after a false
    // result it is partly filled.
    return false;
  }
  setup->script = std::move(*script);
  return true;
}

bool CCaptureSession::Start(const capture::CameraRecord& camera,
                            const capture::TCaptureFormat& format, HWND previewWindow,
                            HWND notifyWindow, capture::IPreviewSink* previewSink) {
  // A restart first releases the former graph, camera and descriptor. Stop leaves error_ alone, so
  // the old text is cleared separately.
  Stop();
  error_.clear();
  // Virtual cameras have no capture node.
  const bool started = camera.deviceNode.empty()
                           ? StartVirtualCamera(previewWindow, notifyWindow)
                           : StartV4l2Camera(camera, format, previewWindow, notifyWindow);
  if (!started) {
    // Releases whatever the branch had built before it failed; error_ keeps the reason.
    Stop();
    return false;
  }
  graph_.Filter()->SetPreviewSink(previewSink);
  // Set only after success, so DevicePath() stays empty after a failed start.
  devicePath_ = camera.devicePath;
  return true;
}

bool CCaptureSession::StartVirtualCamera(HWND previewWindow, HWND notifyWindow) {
  capture::VirtualCameraSetup setup;
  if (!MakeVirtualCameraSetup(options_, &setup, &error_)) return false;
  virtualCamera_ = std::make_unique<capture::CVirtualCamera>(std::move(setup));
  if (!virtualCamera_->Valid()) {
    error_ = "the virtual camera cannot be set up";
    return false;
  }
  // The format comes from the virtual camera, not from Start's caller. The graph has to run first,
  // because the camera is then given the graph's source to feed.
  if (!graph_.Start(virtualCamera_->SourceElement(), virtualCamera_->Format(), previewWindow,
                    notifyWindow)) {
    error_ = graph_.PipelineError();
    return false;
  }
  if (!virtualCamera_->Start(graph_.Source())) {
    error_ = "the virtual camera does not feed the pipeline";
    return false;
  }
  return true;
}

bool CCaptureSession::StartV4l2Camera(const capture::CameraRecord& camera,
                                      const capture::TCaptureFormat& format, HWND previewWindow,
                                      HWND notifyWindow) {
  if (!graph_.Start(capture::V4l2Source(camera.deviceNode), format, previewWindow, notifyWindow)) {
    error_ = graph_.PipelineError();
    return false;
  }
  // The controls go through a second descriptor of the same node.
  controlsFd_ = ::open(camera.deviceNode.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  // A failed open does not fail the start: the capture runs on, and Controls() falls back to the
  // unavailable set.
  if (controlsFd_ >= 0) controls_ = std::make_unique<capture::V4l2CameraControls>(controlsFd_);
  return true;
}

void CCaptureSession::Stop() {
  // The order matters: the feeder stops before the pipeline it feeds, and the camera object goes
  // only after the graph has stopped. The controls use the descriptor, so they are destroyed
  // before it is closed. Setting it to -1 keeps a second Stop from closing a number that may by
  // then belong to another file.
  if (virtualCamera_) virtualCamera_->Stop();
  graph_.Stop();
  virtualCamera_.reset();
  controls_.reset();
  if (controlsFd_ >= 0) ::close(controlsFd_);
  controlsFd_ = -1;
  devicePath_.clear();
}

tracking::CSpotTracker* CCaptureSession::Tracker() {
  capture::CMotionDetectFilter* filter = Filter();
  return filter ? &filter->Tracker() : nullptr;
}

capture::ICameraControls& CCaptureSession::Controls() {
  // Stop destroys the camera and the controls, so a caller must not keep this reference across
  // Stop or Start.
  if (virtualCamera_) return virtualCamera_->Controls();
  if (controls_) return *controls_;
  return noCamera;
}

}  // namespace lumeno::window
