/*
 * Carries formatted lines from any thread to a file through a fixed pool of buffers. WriteV takes
 * a free index, fills that buffer without holding a lock and queues the index; the writer thread
 * writes the buffer out and gives the index back. An index has one holder at a time (free list,
 * formatting thread, queue or writer), so the buffers need no lock of their own. Locks nest in the
 * order startMutex_, queueMutex_, freeMutex_, as Stop takes them; the reverse order could
 * deadlock.
 */
#include "TraceLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "ProgramMessages.h"
#include "platform/system.h"

namespace lumeno::app {

namespace {

constexpr uint32_t kQuitMessage = 0x0012;  // WM_QUIT
constexpr size_t kPrefixBytes = 5;
constexpr char kLineEnd[] = "\r\n";
constexpr size_t kLineEndBytes = 2;

const char* PrefixOf(int level) {
  switch (level) {
    case kTraceInfo:
      return "[INF]";
    case kTraceWarning:
      return "[WRN]";
    case kTraceError:
      return "[ERR]";
    case kTraceDebug:
      return "[DBG]";
    default:
      return "[UNK]";
  }
}

// write may take only part of the data, so the loop goes on from the first unwritten byte. An
// interrupted call is repeated; a result of zero counts as failure, so the loop cannot spin.
bool WriteAll(int fd, const char* data, size_t bytes) {
  while (bytes > 0) {
    const ssize_t n = ::write(fd, data, bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    bytes -= static_cast<size_t>(n);
  }
  return true;
}

// Errors from creating the folders or renaming are not acted on: whether the open succeeds decides
// the result. The rename replaces an older ".1" file.
int OpenLogFile(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path file(path);
  if (file.has_parent_path()) {
    std::filesystem::create_directories(file.parent_path(), ec);
  }
  if (std::filesystem::is_regular_file(file, ec)) {
    std::filesystem::rename(file, path + ".1", ec);
  }
  // Never waits on a FIFO at the path, nor writes through a link or into a device.
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  // The check is made on the open descriptor, so it concerns the very file that will be written.
  // Truncating matters when the rename failed, since O_APPEND would otherwise add to the old
  // contents.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TraceLog::TraceLog(size_t poolLines) {
  if (poolLines == 0) poolLines = 1;
  buffers_.resize(poolLines * kLineBytes);
  lengths_.resize(poolLines, 0);
  freeIndices_.resize(poolLines);
  for (size_t i = 0; i < poolLines; ++i) freeIndices_[i] = i;
  freeCount_ = poolLines;
  queue_.resize(poolLines + 1);
}

TraceLog::~TraceLog() { Stop(); }

bool TraceLog::Start(const std::string& path) {
  std::lock_guard<std::mutex> start(startMutex_);
  // writer_ stays joinable until Stop has joined it.
  if (writer_.joinable()) return false;
  const int fd = OpenLogFile(path);
  if (fd < 0) return false;
  fd_ = fd;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    stopped_ = false;
  }
  writer_ = std::thread(&TraceLog::RunWriter, this);
  return true;
}

void TraceLog::Stop() {
  std::lock_guard<std::mutex> start(startMutex_);
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    // Only a repeated Stop returns here. A log that was never started has stopped_ false and goes
    // on to drop its waiting lines.
    if (stopped_) return;
    stopped_ = true;
    if (writer_.joinable()) {
      // Setting stopped_ and queueing the quit message under one lock means no line can land
      // behind it.
      queue_[(queueHead_ + queueCount_) % queue_.size()] = {kQuitMessage, 0, 0};
      ++queueCount_;
    }
  }
  queueReady_.notify_one();
  // Joined before the close, because the writer uses fd_ until it returns.
  if (writer_.joinable()) writer_.join();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Lines handed over while no writer ran are dropped with their buffers
  // returned, so a later Start begins empty.
  std::lock_guard<std::mutex> lock(queueMutex_);
  while (queueCount_ > 0) {
    const ThreadMessage m = queue_[queueHead_];
    queueHead_ = (queueHead_ + 1) % queue_.size();
    --queueCount_;
    if (m.message == kMsgTraceLine) ReturnFreeIndex(m.wParam);
  }
}

bool TraceLog::Write(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool handed = WriteV(level, format, args);
  va_end(args);
  return handed;
}

bool TraceLog::WriteV(int level, const char* format, va_list args) {
  size_t index = 0;
  if (!TakeFreeIndex(&index)) return false;
  char* line = &buffers_[index * kLineBytes];
  std::memcpy(line, PrefixOf(level), kPrefixBytes);
  // Room for the message and vsnprintf's terminator, which the line end
  // then overwrites.
  const size_t room = kLineBytes - kPrefixBytes - kLineEndBytes + 1;
  int n = format != nullptr ? std::vsnprintf(line + kPrefixBytes, room, format, args) : 0;
  if (n < 0) n = 0;
  // vsnprintf returns the length the whole message would have had: 3000 is cut to 1017 here.
  const size_t messageBytes = std::min(static_cast<size_t>(n), room - 1);
  std::memcpy(line + kPrefixBytes + messageBytes, kLineEnd, kLineEndBytes);
  lengths_[index] = kPrefixBytes + messageBytes + kLineEndBytes;
  if (PostToWriter({kMsgTraceLine, index, 0})) return true;
  // A refused line must give its buffer back, or the pool would shrink for good.
  ReturnFreeIndex(index);
  return false;
}

bool TraceLog::TakeFreeIndex(size_t* index) {
  std::lock_guard<std::mutex> lock(freeMutex_);
  if (freeCount_ == 0) return false;
  *index = freeIndices_[--freeCount_];
  return true;
}

void TraceLog::ReturnFreeIndex(size_t index) {
  std::lock_guard<std::mutex> lock(freeMutex_);
  freeIndices_[freeCount_++] = index;
}

bool TraceLog::PostToWriter(const ThreadMessage& message) {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    // The ring has room for every buffer and the quit message, so it is
    // never full while the log accepts lines.
    if (stopped_ || queueCount_ == queue_.size()) return false;
    queue_[(queueHead_ + queueCount_) % queue_.size()] = message;
    ++queueCount_;
  }
  queueReady_.notify_one();
  return true;
}

void TraceLog::RunWriter() {
  for (;;) {
    ThreadMessage m;
    {
      std::unique_lock<std::mutex> lock(queueMutex_);
      // Testing the count also finds lines queued before this thread began to wait, whose
      // notification nobody received.
      queueReady_.wait(lock, [this] { return queueCount_ > 0; });
      m = queue_[queueHead_];
      queueHead_ = (queueHead_ + 1) % queue_.size();
      --queueCount_;
    }
    if (m.message == kQuitMessage) return;
    if (m.message == kMsgTraceLine && m.wParam < lengths_.size()) WriteLine(m.wParam);
  }
}

void TraceLog::WriteLine(size_t index) {
  // A failed write loses the line; there is nowhere to report it.
  (void)WriteAll(fd_, &buffers_[index * kLineBytes], lengths_[index]);
  ReturnFreeIndex(index);
}

std::string DefaultTraceLogPath() { return platform::StateHomeDirectory() + "/Lumeno/Lumeno.log"; }

TraceLog& ProgramTraceLog() {
  // Never destroyed: threads may trace while static objects are torn down.
  static TraceLog* log = new TraceLog();
  return *log;
}

bool StartTrace(const std::string& path) { return ProgramTraceLog().Start(path); }

void StopTrace() { ProgramTraceLog().Stop(); }

// Goes through WriteV because variable arguments can be passed on only as a va_list.
bool Trace(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool handed = ProgramTraceLog().WriteV(level, format, args);
  va_end(args);
  return handed;
}

}  // namespace lumeno::app
