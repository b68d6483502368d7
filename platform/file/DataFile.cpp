#include "platform/datafile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>

namespace lumeno::platform {

namespace {

constexpr char kTemporaryTag[] = ".tmp-";

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  // Closes now and reports whether the close succeeded (a late write error
  // shows up here on some file systems).
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Reads to the end, but never more than limit + 1 bytes: one byte past the
// limit tells a file that grew after its size was taken.
bool ReadAtMost(int fd, size_t limit, std::vector<uint8_t>& bytes) {
  uint8_t chunk[65536];
  for (;;) {
    const size_t room = limit + 1 - bytes.size();
    const ssize_t n = ::read(fd, chunk, room < sizeof chunk ? room : sizeof chunk);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
    if (bytes.size() > limit) return true;
  }
}

bool WriteAll(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string FollowSymbolicLink(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string target(resolved);
  std::free(resolved);
  return target;
}

// "dir/" (or "") and the file name of path.
void SplitPath(const std::string& path, std::string& folder, std::string& name) {
  const size_t slash = path.rfind('/');
  folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string TemporaryPrefix(const std::string& name) { return "." + name + kTemporaryTag; }

// A new file beside the target, created exclusively so that no other file is
// ever overwritten; 0666 less the umask, like any new file.
int CreateTemporary(const std::string& folder, const std::string& name, std::string& tempPath) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    tempPath = folder + TemporaryPrefix(name) + std::to_string(::getpid()) + "-" +
               std::to_string(counter.fetch_add(1));
    const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The writer's process id in a temporary's name "<prefix><pid>-<n>"; 0 when
// the name is not one of ours.
pid_t WriterOf(std::string_view entry, std::string_view prefix) {
  if (entry.substr(0, prefix.size()) != prefix) return 0;
  const std::string_view rest = entry.substr(prefix.size());
  const size_t dash = rest.find('-');
  if (dash == std::string_view::npos || dash > 9 || !AllDigits(rest.substr(0, dash)) ||
      !AllDigits(rest.substr(dash + 1))) {
    return 0;
  }
  return static_cast<pid_t>(std::strtol(std::string(rest.substr(0, dash)).c_str(), nullptr, 10));
}

bool ProcessRuns(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

bool IsStaleTemporary(const struct stat& st, pid_t writer) {
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if (!ProcessRuns(writer)) return true;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec - st.st_mtim.tv_sec > kStaleTemporaryAgeSeconds;
}

// Removes what killed saves of the same file left in folder. Best effort: a
// temporary that cannot be removed costs space, never data.
void RemoveStaleTemporaries(const std::string& folder, const std::string& name) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return;
  const std::string prefix = TemporaryPrefix(name);
  while (const dirent* entry = ::readdir(dir)) {
    const pid_t writer = WriterOf(entry->d_name, prefix);
    if (writer <= 0) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (IsStaleTemporary(st, writer)) ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

// Makes the rename itself durable; a failure here loses nothing already
// written, so it is not reported.
void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The permission bits to give the new file: those of the file it replaces.
bool KeepMode(int fd, const std::string& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return errno == ENOENT;
  return ::fchmod(fd, st.st_mode & 07777) == 0;
}

}  // namespace

DataFileContent ReadDataFile(const std::string& path, size_t maxBytes) {
  DataFileContent content;
  // Non-blocking, so that a FIFO at the path cannot stall the caller; no
  // controlling terminal from a device either.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    content.result =
        (errno == ENOENT || errno == ENOTDIR) ? DataFileResult::kMissing : DataFileResult::kFailed;
    return content;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    content.result = DataFileResult::kFailed;
    return content;
  }
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > maxBytes) {
    content.result = DataFileResult::kTooLarge;
    return content;
  }
  content.mode = st.st_mode & 07777;
  try {
    content.bytes.reserve(static_cast<size_t>(st.st_size));
    content.result = ReadAtMost(fd.get(), maxBytes, content.bytes) ? DataFileResult::kRead
                                                                   : DataFileResult::kFailed;
  } catch (const std::bad_alloc&) {
    content.result = DataFileResult::kFailed;
  }
  if (content.result == DataFileResult::kRead && content.bytes.size() > maxBytes)
    content.result = DataFileResult::kTooLarge;
  if (content.result != DataFileResult::kRead) content.bytes.clear();
  return content;
}

bool ReplaceFileAtomically(const std::string& path, std::span<const uint8_t> bytes) {
  const std::string target = FollowSymbolicLink(path);
  std::string folder, name, tempPath;
  SplitPath(target, folder, name);
  if (name.empty()) return false;
  RemoveStaleTemporaries(folder, name);
  FileDescriptor fd(CreateTemporary(folder, name, tempPath));
  if (fd.get() < 0) return false;
  const bool written =
      KeepMode(fd.get(), target) && WriteAll(fd.get(), bytes) && ::fsync(fd.get()) == 0;
  if (!fd.Close() || !written || ::rename(tempPath.c_str(), target.c_str()) != 0) {
    ::unlink(tempPath.c_str());
    return false;
  }
  SyncFolder(folder);
  return true;
}

}  // namespace lumeno::platform
