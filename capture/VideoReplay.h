// Replaying a recorded AVI file in place of the camera: one recorded frame
// per camera frame, at the camera's pace, until the file ends and the live
// frames take over again.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace lumeno::capture {

class VideoReplay {
 public:
  VideoReplay();
  ~VideoReplay();
  VideoReplay(const VideoReplay&) = delete;
  VideoReplay& operator=(const VideoReplay&) = delete;

  // User-interface thread. Opens the file's first video stream, which must
  // be 16-bit YUY2, and starts the replay at its first frame. False when a
  // replay is running (it goes on) or the file cannot be used.
  bool Open(const std::string& path);
  // User-interface thread. Ends a running replay; nothing when none runs.
  void Close();
  bool IsReplaying() const;

  // Streaming thread, once per frame: while replaying, overwrites the frame
  // (width x height YUY2 elements) with the next recorded one and returns
  // true. At the end of the file, on a failed read, or on a recorded frame
  // whose size is not the frame's, the replay ends, the frame is left as it
  // was and false is returned; so it is when no replay runs. Allocates
  // nothing.
  bool ReadFrame(uint16_t* pixels, int width, int height);

 private:
  struct Replay;

  std::mutex controlMutex_;         // serialises Open and Close
  mutable std::mutex replayMutex_;  // guards replay_
  std::unique_ptr<Replay> replay_;
};

}  // namespace lumeno::capture
