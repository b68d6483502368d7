// Recording the working frame into an AVI file for diagnosis: one YUY2
// 640 x 480 video stream that claims 60 frames per second, one key-frame
// sample per camera frame.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

namespace lumeno::platform {
class AviWriter;
}

namespace lumeno::capture {

class VideoRecorder {
 public:
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 480;
  static constexpr uint32_t kFramesPerSecond = 60;
  static constexpr uint32_t kFrameBytes = kWidth * kHeight * 2;

  // folder: where recordings are created; empty for the current directory.
  explicit VideoRecorder(std::string folder = {});
  ~VideoRecorder();  // stops a running recording
  VideoRecorder(const VideoRecorder&) = delete;
  VideoRecorder& operator=(const VideoRecorder&) = delete;

  // User-interface thread. Creates a new file named after the local time
  // and starts recording into it. False when a recording is already running
  // (it goes on; no file is created) or the file cannot be created.
  bool Start();
  // User-interface thread. Closes the running recording's file, which is
  // complete once this returns. False when none was running.
  bool Stop();
  bool IsRecording() const;
  // The path of the running recording, or of the last one after Stop;
  // empty before the first.
  std::string CurrentFile() const;

  // Streaming thread, once per frame: appends the frame (width x height
  // YUY2 elements) while recording. Frames of a size other than the stated
  // 640 x 480 are left out, and a failed write is ignored. Allocates nothing;
  // waits at most for a Start or Stop handing the file over.
  void WriteFrame(const uint16_t* pixels, int width, int height);

  // "Record_YYYYMMDD-HHMMSSmmm.avi" for that local time and millisecond.
  static std::string FileNameFor(const std::tm& localTime, int milliseconds);

 private:
  const std::string folder_;
  std::mutex controlMutex_;         // serialises Start and Stop
  mutable std::mutex writerMutex_;  // guards writer_ and currentFile_
  std::unique_ptr<platform::AviWriter> writer_;
  std::string currentFile_;
};

}  // namespace lumeno::capture
