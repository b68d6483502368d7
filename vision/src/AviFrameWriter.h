// Records camera frames into an AVI file: one 640 x 480 YUY2 video stream at
// 25 frames per second, every frame a key frame.
#pragma once

#include <cstdint>

#include "platform/avi.h"

class CAviFrameWriter {
 public:
  CAviFrameWriter() = default;
  ~CAviFrameWriter() { Close(); }
  CAviFrameWriter(const CAviFrameWriter&) = delete;
  CAviFrameWriter& operator=(const CAviFrameWriter&) = delete;

  // Creates or truncates the file and its stream. A file still open is closed
  // (and completed) first. Returns 1, or 0 on any failure.
  int Open(const wchar_t* path);

  // Appends bytes of data as the next frame. The next frame index advances
  // whether or not the write succeeds. Returns 1, or 0 on failure or when no
  // file is open (then the index stays).
  int WriteFrame(const void* data, int bytes);

  // Completes and closes the file; the next frame index becomes 0. Returns 1,
  // or 0 when the file could not be completed (its index or sizes not
  // written). Closing a writer that is not open returns 1.
  int Close();

  bool IsOpen() const { return avi_.IsOpen(); }
  int32_t NextFrameIndex() const { return nextFrame_; }

 private:
  lumeno::platform::AviWriter avi_;
  int32_t nextFrame_ = 0;
};
