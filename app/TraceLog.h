// The trace log: numbered diagnostic lines written to a file by a writer
// thread. A caller never waits for the file: a line is formatted into one of
// a fixed pool of buffers and handed to the writer, and when every buffer is
// in use the line is dropped.
//
// Line format: the level prefix ("[INF]" 0, "[WRN]" 1, "[ERR]" 2, "[DBG]" 3,
// "[UNK]" any other), the message formatted by printf rules and cut so that
// the line fits, and "\r\n"; at most kLineBytes bytes. The log keeps the CRLF
// ending so that it reads the same wherever it was written.
#pragma once

#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumeno::app {

enum TraceLevel : int { kTraceInfo = 0, kTraceWarning = 1, kTraceError = 2, kTraceDebug = 3 };

class TraceLog {
 public:
  static constexpr size_t kLineBytes = 1024;
  static constexpr size_t kDefaultPoolLines = 64;

  // poolLines buffers (at least 1), allocated here and nowhere else.
  explicit TraceLog(size_t poolLines = kDefaultPoolLines);
  ~TraceLog();  // Stop()
  TraceLog(const TraceLog&) = delete;
  TraceLog& operator=(const TraceLog&) = delete;

  // Opens path for writing (an existing file is kept as path + ".1", the
  // folders are created) and starts the writer thread, which then writes the
  // lines handed over so far. false when the file cannot be made or the
  // writer already runs.
  bool Start(const std::string& path);

  // Hands the writer its quit message after every line handed over before,
  // waits for it without a limit, and closes the file. Lines are refused
  // from then until the next Start; lines that were waiting for a writer
  // that never started are dropped.
  void Stop();

  // Formats one line and hands it to the writer. true when handed over
  // (before Start the lines wait for the writer); false when no buffer is
  // free or the log has stopped. Never blocks on the file; safe from any
  // thread.
  bool Write(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  bool WriteV(int level, const char* format, va_list args) __attribute__((format(printf, 3, 0)));

  size_t PoolLines() const { return lengths_.size(); }

 private:
  struct ThreadMessage {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
  };

  bool TakeFreeIndex(size_t* index);
  void ReturnFreeIndex(size_t index);
  bool PostToWriter(const ThreadMessage& message);
  void RunWriter();
  void WriteLine(size_t index);

  std::vector<char> buffers_;    // PoolLines() lines of kLineBytes
  std::vector<size_t> lengths_;  // bytes used in each buffer

  std::mutex freeMutex_;  // guards freeIndices_ and freeCount_
  std::vector<size_t> freeIndices_;
  size_t freeCount_ = 0;

  std::mutex queueMutex_;  // guards queue_, queueHead_, queueCount_ and stopped_
  std::condition_variable queueReady_;
  std::vector<ThreadMessage> queue_;  // a ring with room for every buffer and the quit message
  size_t queueHead_ = 0;
  size_t queueCount_ = 0;
  bool stopped_ = false;

  std::mutex startMutex_;  // guards writer_ and fd_ against concurrent Start and Stop
  std::thread writer_;
  int fd_ = -1;
};

// The program's log in the user's state folder:
// StateHomeDirectory() + "/Lumeno/Lumeno.log".
std::string DefaultTraceLogPath();

// The process-wide log. It exists from the first use to the end of the
// process, so that Trace is safe at any time.
TraceLog& ProgramTraceLog();
bool StartTrace(const std::string& path = DefaultTraceLogPath());
void StopTrace();

// ProgramTraceLog().Write(level, format, ...).
bool Trace(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace lumeno::app
