/*
 * Records frames by passing each one as a sample to an AviWriter whose stream header and format
 * are fixed here, while keeping its own count of the next frame index.
 */
#include "AviFrameWriter.h"

#include "WideString.h"

namespace {

using lumeno::platform::AviBitmapFormat;
using lumeno::platform::AviStreamHeader;
using lumeno::platform::MakeFourCC;

constexpr uint32_t kYuy2 = MakeFourCC('Y', 'U', 'Y', '2');

AviStreamHeader CameraStreamHeader() {
  AviStreamHeader h;
  h.type = MakeFourCC('v', 'i', 'd', 's');
  h.handler = kYuy2;
  h.scale = 1;
  h.rate = 25;
  h.quality = 0xFFFFFFFF;
  return h;  // everything else 0
}

// Fixed whatever the size of the frames written later.
AviBitmapFormat CameraFormat() {
  AviBitmapFormat f;
  f.width = 640;
  f.height = 480;
  f.planes = 1;
  f.bitCount = 16;
  f.compression = kYuy2;
  return f;  // image size, resolution and colour counts 0
}

}  // namespace

int CAviFrameWriter::Open(const wchar_t* path) {
  // Comes before the null check, so even Open(nullptr) ends the recording in progress.
  Close();
  if (path == nullptr) return 0;
  if (!avi_.Open(WideToUtf8(path), CameraStreamHeader(), CameraFormat())) return 0;
  nextFrame_ = static_cast<int32_t>(avi_.SampleCount());
  return 1;
}

int CAviFrameWriter::WriteFrame(const void* data, int bytes) {
  if (!avi_.IsOpen()) return 0;
  ++nextFrame_;
  // Checked before the cast, which would turn -1 into a length of 4294967295 bytes.
  if (bytes < 0) return 0;
  return avi_.WriteSample(data, static_cast<uint32_t>(bytes), true) ? 1 : 0;
}

int CAviFrameWriter::Close() {
  const bool completed = avi_.Close();
  nextFrame_ = 0;
  return completed ? 1 : 0;
}
