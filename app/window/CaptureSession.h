// One running capture of the main window: the pipeline with its frame
// filter and tracker, the virtual camera when that is the camera chosen, and
// the controls of the camera in use.
#pragma once

#include <memory>
#include <string>

#include "CameraControls.h"
#include "CameraSource.h"
#include "CaptureGraph.h"
#include "ProgramOptions.h"
#include "VirtualCamera.h"

namespace lumeno::window {

class CCaptureSession {
 public:
  explicit CCaptureSession(const ProgramOptions& options);
  ~CCaptureSession();  // Stop()
  CCaptureSession(const CCaptureSession&) = delete;
  CCaptureSession& operator=(const CCaptureSession&) = delete;

  // Builds and runs the pipeline for camera in format, with the preview
  // window and sink and the window told of failures. False, with nothing
  // running and LastError() saying why, when the camera cannot be opened or
  // the pipeline does not run.
  bool Start(const capture::CameraRecord& camera, const capture::TCaptureFormat& format,
             HWND previewWindow, HWND notifyWindow, capture::IPreviewSink* previewSink);
  // Stops the tracker, the feeder and the pipeline; harmless when stopped.
  void Stop();
  bool Running() const { return graph_.Running(); }

  // Null while stopped.
  capture::CMotionDetectFilter* Filter() { return graph_.Running() ? graph_.Filter() : nullptr; }
  tracking::CSpotTracker* Tracker();
  // The controls of the camera in use; never null (an unavailable set while
  // stopped or when the node cannot be opened a second time).
  capture::ICameraControls& Controls();
  // The device path of the running camera, empty while stopped.
  const std::string& DevicePath() const { return devicePath_; }
  const std::string& LastError() const { return error_; }
  capture::CCaptureGraph& Graph() { return graph_; }

  // The virtual camera's setup for this program: the screen it watches,
  // grabbed from the X display when there is one, and the options' script
  // and rate. False, with *error set, when the script cannot be used.
  static bool MakeVirtualCameraSetup(const ProgramOptions& options,
                                     capture::VirtualCameraSetup* setup, std::string* error);

 private:
  bool StartVirtualCamera(HWND previewWindow, HWND notifyWindow);
  bool StartV4l2Camera(const capture::CameraRecord& camera, const capture::TCaptureFormat& format,
                       HWND previewWindow, HWND notifyWindow);

  const ProgramOptions options_;
  capture::CCaptureGraph graph_;
  std::unique_ptr<capture::CVirtualCamera> virtualCamera_;
  std::unique_ptr<capture::ICameraControls> controls_;
  int controlsFd_ = -1;
  std::string devicePath_;
  std::string error_;
};

}  // namespace lumeno::window
