/*
 * Runs the trace log against real files in a temporary folder. Write formats a line into a buffer
 * from a fixed pool and returns false if none is free; a writer started by Start puts the lines in
 * the file and gives the buffers back. Stop, or the destructor, finishes the queued lines first,
 * so the tests read the file only after one of them. Later tests cover threads, unusual files at
 * the log's path and the process-wide functions.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ForkedCheck.h"
#include "FreshProcess.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "TraceLog.h"

namespace fs = std::filesystem;
namespace app = lumeno::app;
using app::TraceLog;
using lumeno::test::TempDir;

namespace {

// Binary mode keeps "\r\n" as it was written. A file that cannot be opened gives an empty string,
// so callers compare the content instead of relying on an error.
std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The log's lines, each with its "\r\n".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    // A tail without its terminator is kept as a last line, so a truncated log shows up in the
    // comparison instead of vanishing.
    if (end == std::string::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end + 2 - at));
    at = end + 2;
  }
  return lines;
}

// Levels 0 to 3 have their own prefix and other numbers, negative ones included, get [UNK]. A
// newline in the message stays and "\r\n" is still added, so the third level's line ends in
// "\n\r\n".
TEST(Trace_Line, carriesTheLevelPrefixAndTheFormattedMessage) {
  TempDir dir;
  ASSERT_TRUE(dir.valid());
  const fs::path file = dir.path() / "trace.log";
  {
    TraceLog log;
    ASSERT_TRUE(log.Start(file.string()));
    EXPECT_TRUE(log.Write(0, "CLumenoApp::InitInstance()"));
    EXPECT_TRUE(log.Write(1, "count %d of %s", 3, "ten"));
    EXPECT_TRUE(
        log.Write(2, "Create Shortcut %s failed!", "/home/u/.config/autostart/Lumeno.desktop"));
    EXPECT_TRUE(log.Write(3, "OnQueryEndSession.\n"));
    EXPECT_TRUE(log.Write(4, "four"));
    EXPECT_TRUE(log.Write(-1, "negative"));
    EXPECT_TRUE(log.Write(0, "%s", ""));
    EXPECT_TRUE(log.Write(2, "GetModuleFileName failed 0x%x", 0x7Bu));
    log.Stop();
  }
  EXPECT_EQ(ReadAll(file),
            "[INF]CLumenoApp::InitInstance()\r\n"
            "[WRN]count 3 of ten\r\n"
            "[ERR]Create Shortcut /home/u/.config/autostart/Lumeno.desktop failed!\r\n"
            "[DBG]OnQueryEndSession.\n\r\n"
            "[UNK]four\r\n"
            "[UNK]negative\r\n"
            "[INF]\r\n"
            "[ERR]GetModuleFileName failed 0x7b\r\n");
}

TEST(Trace_Line, isCutToFitTheLineBuffer) {
  TempDir dir;
  ASSERT_TRUE(dir.valid());
  const fs::path file = dir.path() / "trace.log";
  // The prefix takes 5 bytes and "\r\n" takes 2. The rest is for the message, with no byte lost to
  // a terminating zero: a message of exactly messageRoom bytes fills the line completely.
  const size_t messageRoom = TraceLog::kLineBytes - 5 - 2;
  struct Case {
    size_t messageBytes;
    size_t lineBytes;
  } cases[] = {
      {messageRoom - 1, TraceLog::kLineBytes - 1},
      {messageRoom, TraceLog::kLineBytes},
      {messageRoom + 1, TraceLog::kLineBytes},
      {5000, TraceLog::kLineBytes},
  };
  {
    TraceLog log;
    ASSERT_TRUE(log.Start(file.string()));
    for (const Case& c : cases) {
      std::string message;
      // The repeating alphabet makes each position checkable, so the comparison below shows that
      // the start of the message is kept and the end is cut.
      for (size_t i = 0; i < c.messageBytes; ++i) message += static_cast<char>('a' + i % 26);
      EXPECT_TRUE(log.Write(2, "%s", message.c_str()));
    }
    log.Stop();
  }
  const std::vector<std::string> lines = Lines(ReadAll(file));
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(cases[i].messageBytes);
    EXPECT_EQ(lines[i].size(), cases[i].lineBytes);
    EXPECT_EQ(lines[i].substr(0, 5), "[ERR]");
    EXPECT_EQ(lines[i].substr(lines[i].size() - 2), "\r\n");
    std::string expected;
    for (size_t k = 0; k < cases[i].lineBytes - 7; ++k) expected += static_cast<char>('a' + k % 26);
    EXPECT_EQ(lines[i].substr(5, lines[i].size() - 7), expected);
  }
}

TEST(Trace_Pool, dropsALineWhenEveryBufferIsInUseWithoutWaiting) {
  TempDir dir;
  ASSERT_TRUE(dir.valid());
  const fs::path file = dir.path() / "trace.log";
  // Four buffers and no writer make the pool's exhaustion certain rather than a matter of timing.
  // The four lines taken are written once Start runs.
  TraceLog log(4);
  // No writer yet: the lines hold their buffers.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(log.Write(0, "kept %d", i)) << i;
  EXPECT_FALSE(log.Write(0, "dropped"));
  EXPECT_FALSE(log.Write(3, "dropped too"));
  ASSERT_TRUE(log.Start(file.string()));
  log.Stop();
  EXPECT_EQ(ReadAll(file), "[INF]kept 0\r\n[INF]kept 1\r\n[INF]kept 2\r\n[INF]kept 3\r\n");
}

TEST(Trace_Pool, buffersComeBackOnceWritten) {
  TempDir dir;
  ASSERT_TRUE(dir.valid());
  const fs::path file = dir.path() / "trace.log";
  // With two buffers, 200 lines can get through only if each buffer is reused many times.
  TraceLog log(2);
  ASSERT_TRUE(log.Start(file.string()));
  // Far more lines than buffers; a line is dropped only while both are busy,
  // so retrying each until it is taken always gets through.
  for (int i = 0; i < 200; ++i) {
    while (!log.Write(0, "%d", i)) std::this_thread::yield();
  }
  log.Stop();
  const std::vector<std::string> lines = Lines(ReadAll(file));
  ASSERT_EQ(lines.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(lines[i], "[INF]" + std::to_string(i) + "\r\n");
}

TEST(Trace_Threads, everyHandedLineIsWrittenInEachThreadsOrder) {
  TempDir dir;
  ASSERT_TRUE(dir.valid());
  const fs::path file = dir.path() / "trace.log";
  constexpr int kThreads = 6;
  constexpr int kLinesEach = 500;
  // Each thread appends to its own inner vector, and the outer one is sized beforehand, so no lock
  // is needed. The vectors are read after the joins.
  std::vector<std::vector<int>> handed(kThreads);
  {
    TraceLog log(8);
    ASSERT_TRUE(log.Start(file.string()));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLinesEach; ++i) {
          // A full pool may drop lines here, so the test records what was accepted and compares
          // the file with that, not with all 500.
          if (log.Write(0, "t%d %d", t, i)) handed[t].push_back(i);
        }
      });
    }
    for (std::thread& th : threads) th.join();
    log.Stop();
  }
  std::vector<std::vector<int>> written(kThreads);
  for (const std::string& line : Lines(ReadAll(file))) {
    int t = -1;
    int i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "[INF]t%d %d\r\n", &t, &i), 2) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    written[t].push_back(i);
  }
  // The order is checked within one thread; how lines of different threads mix is left open.
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(written[t], handed[t]);
  }
}

TEST(Trace_Stop, writesEverythingHandedOverAndRefusesLaterLines) {
  TempDir dir;
  ASSERT_TRUE(dir.valid());
  const fs::path file = dir.path() / "trace.log";
  TraceLog log(64);
  ASSERT_TRUE(log.Start(file.string()));
  // There are as many buffers as lines, so no write can be refused even if the writer has not yet
  // freed one.
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(log.Write(0, "line %d", i)) << i;
  log.Stop();
  EXPECT_FALSE(log.Write(0, "after stop"));
  log.Stop();  // a second stop changes nothing
  const std::vector<std::string> lines = Lines(ReadAll(file));
  ASSERT_EQ(lines.size(), 64u);
  EXPECT_EQ(lines.front(), "[INF]line 0\r\n");
  EXPECT_EQ(lines.back(), "[INF]line 63\r\n");
}

TEST(Trace_Start, keepsThePreviousLogAndRefusesWhatItCannotOpen) {
  TempDir dir;
  ASSERT_TRUE(dir.valid());
  // Neither state nor Lumeno exists yet, so Start has to create both levels.
  const fs::path file = dir.path() / "state" / "Lumeno" / "Lumeno.log";
  {
    TraceLog log;
    ASSERT_TRUE(log.Start(file.string()));   // makes the folders
    EXPECT_FALSE(log.Start(file.string()));  // already running
    log.Write(0, "first run");
  }
  {
    TraceLog log;
    ASSERT_TRUE(log.Start(file.string()));
    // Stop is not called in either block: the destructor must write the queued line and close the
    // file before it is read.
    log.Write(0, "second run");
  }
  EXPECT_EQ(ReadAll(file), "[INF]second run\r\n");
  // The second start moved the first log aside under the suffix .1 instead of appending to it or
  // overwriting it.
  EXPECT_EQ(ReadAll(file.string() + ".1"), "[INF]first run\r\n");

  // A plain file stands where a folder is needed, so the log's folder cannot be made and Start
  // must return false.
  std::ofstream(dir.path() / "plain") << "x";
  TraceLog refused;
  EXPECT_FALSE(refused.Start((dir.path() / "plain" / "trace.log").string()));
}

// A FIFO at the log's path used to hang the start for ever; a link is not
// written through either.
TEST(Trace_Start, aFifoOrALinkAtTheLogPathIsRefusedAtOnce) {
  TempDir dir;
  ASSERT_TRUE(dir.valid());
  const fs::path fifo = dir.path() / "fifo.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO can block until another process opens the other end. The attempt runs in a
  // child process with a time limit, so a hang fails this test and does not stall the whole run.
  // An empty string means success.
  EXPECT_EQ(lumeno::test::RunForkedWithin([&]() -> std::string {
              TraceLog log;
              return log.Start(fifo.string()) ? "started on a FIFO" : "";
            }),
            "");
  // A link to a file is put aside like an old log; the file stays as it was.
  const fs::path target = dir.path() / "target";
  std::ofstream(target) << "keep";
  const fs::path link = dir.path() / "link.log";
  fs::create_symlink(target, link);
  {
    TraceLog log;
    // Either answer from Start is accepted; what counts is that the linked file keeps its content.
    if (log.Start(link.string())) log.Write(0, "line");
  }
  EXPECT_EQ(ReadAll(target), "keep");
  // A link to nothing yet would create that file: refused.
  const fs::path absent = dir.path() / "absent";
  const fs::path dangling = dir.path() / "dangling.log";
  fs::create_symlink(absent, dangling);
  TraceLog log;
  EXPECT_FALSE(log.Start(dangling.string()));
  EXPECT_FALSE(fs::exists(absent));
}

TEST(Trace_Stop, dropsLinesThatNoWriterEverTook) {
  TempDir dir;
  ASSERT_TRUE(dir.valid());
  const fs::path file = dir.path() / "trace.log";
  TraceLog log(2);
  EXPECT_TRUE(log.Write(0, "never written"));
  // Stopping without a writer discards the waiting line and must free its buffer. The log can then
  // be started afresh, and the pool of two has room for both new lines.
  log.Stop();
  ASSERT_TRUE(log.Start(file.string()));
  EXPECT_TRUE(log.Write(0, "one"));
  EXPECT_TRUE(log.Write(0, "two"));
  log.Stop();
  EXPECT_EQ(ReadAll(file), "[INF]one\r\n[INF]two\r\n");
}

TEST(Trace_Program, defaultLogLivesInTheStateFolder) {
  lumeno::test::ScopedEnv env;
  // Only the path is worked out, so the folder need not exist.
  env.Set("XDG_STATE_HOME", "/home/u/.state");
  EXPECT_EQ(app::DefaultTraceLogPath(), "/home/u/.state/Lumeno/Lumeno.log");
}

TEST(Trace_Program, processWideTraceWritesToTheStartedLog) {
  // The trace is shared by the whole process, so a separate one keeps its started and stopped
  // states away from other tests. Each step returns a text naming its failure, and an empty one
  // means success.
  EXPECT_IN_FRESH_PROCESS([]() -> std::string {
    TempDir dir;
    const fs::path file = dir.path() / "Lumeno.log";
    // Accepted before there is a file: the line waits in its buffer and comes first in the log.
    if (!app::Trace(0, "before %s", "start")) return "line before start refused";
    if (!app::StartTrace(file.string())) return "start failed";
    if (!app::Trace(0, "CLumenoApp::InitInstance()")) return "trace refused";
    app::StopTrace();
    if (app::Trace(0, "late")) return "trace after stop accepted";
    const std::string text = ReadAll(file);
    if (text != "[INF]before start\r\n[INF]CLumenoApp::InitInstance()\r\n") return "log: " + text;
    return "";
  });
}

}  // namespace
