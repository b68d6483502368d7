/*
 * Plays a YUY2 AVI file back into the caller's frames. Open prepares the reader and a staging
 * buffer before publishing them under replayMutex_; ReadFrame then consumes one sample per call
 * and drops the whole replay at the first sample it cannot use. Open and Close take controlMutex_
 * before replayMutex_.
 */
#include "VideoReplay.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/avi.h"

namespace lumeno::capture {

struct VideoReplay::Replay {
  platform::AviReader reader;
  // Frames are read here first, so a failed read never leaves half a
  // recorded frame in the working frame.
  std::vector<uint8_t> staging;
  uint32_t next = 0;
};

VideoReplay::VideoReplay() = default;

VideoReplay::~VideoReplay() = default;

bool VideoReplay::Open(const std::string& path) {
  std::lock_guard control(controlMutex_);
  // IsReplaying locks replayMutex_ itself, so it must run before this method takes that mutex.
  if (IsReplaying()) return false;
  auto replay = std::make_unique<Replay>();
  if (!replay->reader.Open(path)) return false;
  const platform::AviBitmapFormat& format = replay->reader.Format();
  if (format.compression != platform::MakeFourCC('Y', 'U', 'Y', '2') || format.bitCount != 16)
    return false;
  // Staging is sized for the largest sample in the file, so ReadFrame never has to grow it.
  uint32_t largest = 0;
  for (uint32_t i = 0; i < replay->reader.SampleCount(); ++i)
    largest = std::max(largest, replay->reader.SampleBytes(i));
  try {
    replay->staging.resize(largest);
  } catch (const std::bad_alloc&) {
    // The sizes come from the file and may ask for more memory than there is; that counts as an
    // unusable file.
    return false;
  }
  std::lock_guard lock(replayMutex_);
  replay_ = std::move(replay);
  return true;
}

void VideoReplay::Close() {
  std::lock_guard control(controlMutex_);
  // Declared before the lock and so destroyed after it is released: the file is closed without
  // holding up ReadFrame.
  std::unique_ptr<Replay> replay;
  std::lock_guard lock(replayMutex_);
  replay = std::move(replay_);
}

bool VideoReplay::IsReplaying() const {
  std::lock_guard lock(replayMutex_);
  return replay_ != nullptr;
}

bool VideoReplay::ReadFrame(uint16_t* pixels, int width, int height) {
  if (pixels == nullptr || width <= 0 || height <= 0) return false;
  const uint64_t frameBytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 2;
  std::unique_ptr<Replay> ended;  // released after the lock
  std::lock_guard lock(replayMutex_);
  if (!replay_) return false;
  Replay& r = *replay_;
  uint32_t got = 0;
  // The size is compared before reading, so a sample of another size is never read, and a short
  // read fails the last test.
  const bool ok = r.reader.SampleBytes(r.next) == frameBytes &&
                  r.reader.ReadSample(r.next, r.staging.data(),
                                      static_cast<uint32_t>(r.staging.size()), &got) &&
                  got == frameBytes;
  ++r.next;
  if (!ok) {
    // With replay_ empty, later calls return false at once and the caller's frames stay untouched.
    ended = std::move(replay_);
    return false;
  }
  std::memcpy(pixels, r.staging.data(), frameBytes);
  return true;
}

}  // namespace lumeno::capture
