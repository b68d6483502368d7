// The program's data files (settings, masks, spot sizes, camera lists): read
// without ever blocking on what lies at the path, and replaced atomically so
// that a crash, a kill or a full disk leaves the old file or the new one,
// never a mixture or a short file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/export.h"

namespace lumeno::platform {

enum class DataFileResult {
  kRead,
  kMissing,   // nothing at the path, or a folder on the way is missing
  kFailed,    // no regular file (folder, FIFO, device), or it cannot be read
  kTooLarge,  // a regular file above the caller's limit; nothing read
};

struct DataFileContent {
  DataFileResult result = DataFileResult::kMissing;
  std::vector<uint8_t> bytes;  // empty unless kRead
  mode_t mode = 0;             // permission bits of the file read
};

// Reads the whole regular file at path (UTF-8) when it holds at most maxBytes.
// The open never blocks: a FIFO or a device at the path is kFailed at once,
// without waiting for a writer. Never throws.
LUMENO_PLATFORM_API DataFileContent ReadDataFile(const std::string& path, size_t maxBytes);

// Replaces the file at path with bytes: they go to a temporary file in the same
// folder (".<name>.tmp-<pid>-<n>"), which is flushed and renamed over the old
// file. An existing file keeps its permission bits; a new one gets 0666 less
// the umask. A symbolic link at path is followed, so the file it names is
// replaced. Returns false, and leaves the old file as it was and no temporary
// behind, when any step fails.
//
// Each call first removes the stale temporaries of the same target that an
// earlier save left when it was killed: those of our user whose writing
// process no longer runs, or that nobody has written for kStaleTemporaryAgeSeconds
// (a process id taken again since). A temporary in use by a live writer is
// young and names a running process, so it is kept.
LUMENO_PLATFORM_API bool ReplaceFileAtomically(const std::string& path,
                                               std::span<const uint8_t> bytes);
inline bool ReplaceFileAtomically(const std::string& path, std::string_view bytes) {
  return ReplaceFileAtomically(
      path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

inline constexpr int64_t kStaleTemporaryAgeSeconds = 3600;

}  // namespace lumeno::platform
