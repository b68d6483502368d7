// Whole-file reads and atomic replacement for the profile functions.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumeno::platform::profile {

enum class FileReadResult { kRead, kMissing, kFailed };

struct FileContent {
  FileReadResult result = FileReadResult::kMissing;
  std::vector<uint8_t> bytes;
  mode_t mode = 0;  // permission bits of the file read
};

// Reads the whole regular file at path (UTF-8). kMissing when nothing exists
// there; kFailed when it cannot be opened or read or is no regular file.
FileContent ReadWholeFile(const std::string& path);

// Replaces the file at path with bytes through a temporary file in the same
// folder that is flushed and renamed over it. mode: the permission bits to
// keep, or none for a new file (created with 0666 less the umask). A symbolic
// link at path is followed, so the file it names is replaced. Returns false
// and leaves the old file as it was when any step fails.
bool ReplaceFile(const std::string& path, std::span<const uint8_t> bytes,
                 std::optional<mode_t> mode);

// Serialises the profile functions within the process, as the system's own
// profile functions do.
std::mutex& ProfileMutex();

}  // namespace lumeno::platform::profile
