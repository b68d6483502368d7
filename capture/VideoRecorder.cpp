/*
 * Records 640 x 480 YUY2 frames into an AVI file. Start and Stop open and close the file under
 * controlMutex_ and take writerMutex_ only to swap the writer pointer, so WriteFrame on the
 * streaming thread does not wait for the file to be opened or its index written. Where both locks
 * are taken, controlMutex_ comes first.
 */
#include "VideoRecorder.h"

#include <cstdio>
#include <filesystem>

#include "platform/avi.h"

namespace lumeno::capture {

namespace {

using platform::MakeFourCC;

constexpr uint32_t kYuy2 = MakeFourCC('Y', 'U', 'Y', '2');

// A 640 x 480 recording reaches the writer's 1 GiB limit after about 1,700
// frames, well inside the index the writer reserves when it opens, so
// appending never allocates.
platform::AviStreamHeader RecordingHeader() {
  platform::AviStreamHeader h;
  h.handler = kYuy2;
  h.scale = 1;
  h.rate = VideoRecorder::kFramesPerSecond;
  h.quality = 0xFFFFFFFF;
  return h;
}

platform::AviBitmapFormat RecordingFormat() {
  platform::AviBitmapFormat f;
  f.width = VideoRecorder::kWidth;
  f.height = VideoRecorder::kHeight;
  f.planes = 1;
  f.bitCount = 16;
  f.compression = kYuy2;
  return f;
}

std::string NameForNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  // Nanoseconds are cut down to whole milliseconds: 123456789 becomes 123.
  return VideoRecorder::FileNameFor(local, static_cast<int>(now.tv_nsec / 1000000));
}

}  // namespace

VideoRecorder::VideoRecorder(std::string folder) : folder_(std::move(folder)) {}

VideoRecorder::~VideoRecorder() { Stop(); }

std::string VideoRecorder::FileNameFor(const std::tm& t, int milliseconds) {
  char name[64];
  // The tm fields count years from 1900 and months from 0, so tm_year 130 with tm_mon 0 prints as
  // 203001.
  std::snprintf(name, sizeof name, "Record_%04d%02d%02d-%02d%02d%02d%03d.avi", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, milliseconds);
  return name;
}

bool VideoRecorder::Start() {
  std::lock_guard control(controlMutex_);
  // IsRecording takes writerMutex_ itself, so it has to be called before this method locks that
  // mutex.
  if (IsRecording()) return false;
  const std::string name = NameForNow();
  std::string path = folder_.empty() ? name : (std::filesystem::path(folder_) / name).string();
  auto writer = std::make_unique<platform::AviWriter>();
  // The writer is still local here, so a failed open leaves the recorder and CurrentFile
  // unchanged.
  if (!writer->Open(path, RecordingHeader(), RecordingFormat())) return false;
  std::lock_guard lock(writerMutex_);
  writer_ = std::move(writer);
  currentFile_ = std::move(path);
  return true;
}

bool VideoRecorder::Stop() {
  std::lock_guard control(controlMutex_);
  std::unique_ptr<platform::AviWriter> writer;
  {
    std::lock_guard lock(writerMutex_);
    // Once the pointer is moved out, WriteFrame finds none and skips its frames. A write already
    // under way has finished, because it holds this lock throughout.
    writer = std::move(writer_);
  }
  if (!writer) return false;
  // Writing the index happens here, off the streaming thread's lock.
  writer->Close();
  return true;
}

bool VideoRecorder::IsRecording() const {
  std::lock_guard lock(writerMutex_);
  return writer_ != nullptr;
}

std::string VideoRecorder::CurrentFile() const {
  std::lock_guard lock(writerMutex_);
  return currentFile_;
}

void VideoRecorder::WriteFrame(const uint16_t* pixels, int width, int height) {
  // The size test also guards the write below, which takes 640 * 480 * 2 = 614400 bytes from
  // pixels whatever the arguments say.
  if (pixels == nullptr || width != kWidth || height != kHeight) return;
  std::lock_guard lock(writerMutex_);
  if (writer_) writer_->WriteSample(pixels, kFrameBytes, true);
}

}  // namespace lumeno::capture
