// The AVI reader on arbitrary bytes, through an in-memory file: it must fail
// cleanly or give samples that lie inside the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/avi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("avi-fuzz", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  if (ftruncate(fd, 0) != 0) std::abort();
  for (size_t done = 0; done < size;) {
    const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  lumeno::platform::AviReader reader;
  if (!reader.OpenDescriptor(fd)) return 0;
  static std::vector<uint8_t> buffer;
  uint64_t total = 0;
  for (uint32_t i = 0; i < reader.SampleCount(); ++i) {
    const uint32_t bytes = reader.SampleBytes(i);
    total += bytes;
    if (bytes > size) std::abort();
    buffer.resize(bytes);
    uint32_t got = 0;
    if (!reader.ReadSample(i, buffer.data(), bytes, &got) || got != bytes) std::abort();
  }
  if (total > size) std::abort();
  reader.Close();
  return 0;
}
