/*
 * Checks that camera frames recorded to an AVI file come back byte for byte, and that a replay
 * puts recorded frames in place of live ones until the file ends. Generated frames go through
 * Start, WriteFrame and Stop into a temporary folder; the result is then read with GStreamer, the
 * AVI reader or the replay. The recorder names its file itself, and CurrentFile still gives that
 * name after Stop. ReadFrame changes the caller's frame only when it returns true, which is how
 * the live picture carries on afterwards. The last tests cover allocations per frame and control
 * calls from a second thread.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "AllocationCount.h"
#include "GstAviReadBack.h"
#include "ScopedCurrentDirectory.h"
#include "TempDir.h"
#include "VideoRecorder.h"
#include "VideoReplay.h"
#include "platform/avi.h"

using lumeno::test::allocationsOnThisThread;

namespace fs = std::filesystem;
using lumeno::capture::VideoRecorder;
using lumeno::capture::VideoReplay;
using lumeno::platform::AviReader;
using lumeno::platform::AviWriter;
using lumeno::platform::MakeFourCC;
using lumeno::test::ReadAviWithGStreamer;
using lumeno::test::ScopedCurrentDirectory;
using lumeno::test::TempDir;

namespace {

constexpr int kW = VideoRecorder::kWidth;
constexpr int kH = VideoRecorder::kHeight;
// The cast comes before the multiplication, so the product is worked out as size_t; 640 x 480
// gives 307,200 elements.
constexpr size_t kElements = static_cast<size_t>(kW) * kH;
using Frame = std::vector<uint16_t>;

// Each element depends on its position and the seed, cut to 16 bits: with seed 1, element 1024 is
// 31,744 + 977 + 7 = 32,728. The step of 31 alone would repeat every 65,536 elements; the i >> 10
// term adds 448 over that distance, so shifted blocks of a frame are noticed too.
Frame PatternFrame(int seed, int width = kW, int height = kH) {
  Frame f(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < f.size(); ++i)
    f[i] = static_cast<uint16_t>(i * 31 + seed * 977 + (i >> 10) * 7);
  return f;
}

Frame UniformFrame(uint16_t value) { return Frame(kElements, value); }

std::vector<fs::path> FilesIn(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) files.push_back(e.path());
  // Directory iteration has no fixed order, so the paths are sorted to make the result comparable.
  std::sort(files.begin(), files.end());
  return files;
}

// Copies the elements in memory order, two bytes each, to compare with what a reader gets from the
// file.
std::vector<uint8_t> AsBytes(const Frame& f) {
  const auto* p = reinterpret_cast<const uint8_t*>(f.data());
  return std::vector<uint8_t>(p, p + f.size() * 2);
}

// A recording of the given frames, made through the recorder.
fs::path Record(const fs::path& dir, const std::vector<Frame>& frames) {
  VideoRecorder recorder(dir.string());
  // An empty path tells the caller that no recording was made.
  if (!recorder.Start()) return {};
  for (const Frame& f : frames) recorder.WriteFrame(f.data(), kW, kH);
  // The file is read by others only after Stop has finished it.
  recorder.Stop();
  return recorder.CurrentFile();
}

TEST(VideoRecorder_Recording, gstreamerReadsYuy2At60FramesPerSecond) {
  TempDir tmp;
  std::vector<Frame> frames;
  for (int i = 0; i < 7; ++i) frames.push_back(PatternFrame(i));
  const fs::path file = Record(tmp.path(), frames);
  ASSERT_FALSE(file.empty());
  // The recording is the only file in the folder, so nothing temporary is left beside it.
  EXPECT_EQ(FilesIn(tmp.path()), std::vector<fs::path>{file});

  // GStreamer is an independent reader: an error that the project's own writer and reader had in
  // common would show up here.
  const auto back = ReadAviWithGStreamer(file.string());
  ASSERT_EQ(back.error, "");
  EXPECT_EQ(back.mediaType, "video/x-raw");
  EXPECT_EQ(back.format, "YUY2");
  EXPECT_EQ(back.width, 640);
  EXPECT_EQ(back.height, 480);
  EXPECT_EQ(back.fpsNumerator, 60);
  EXPECT_EQ(back.fpsDenominator, 1);
  ASSERT_EQ(back.frames.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i)
    EXPECT_EQ(back.frames[i], AsBytes(frames[i])) << "frame " << i;

  // A second look at header fields that are not checked through GStreamer. Rate 60 over scale 1 is
  // the 60 frames per second.
  AviReader reader;
  ASSERT_TRUE(reader.Open(file.string())) << reader.LastErrorText();
  EXPECT_EQ(reader.StreamHeader().handler, MakeFourCC('Y', 'U', 'Y', '2'));
  EXPECT_EQ(reader.StreamHeader().scale, 1u);
  EXPECT_EQ(reader.StreamHeader().rate, 60u);
  EXPECT_EQ(reader.StreamHeader().quality, 0xFFFFFFFFu);
  EXPECT_EQ(reader.Format().planes, 1);
  // Uncompressed frames do not depend on each other, so each one has to be marked as a key frame.
  for (uint32_t i = 0; i < reader.SampleCount(); ++i) EXPECT_TRUE(reader.IsKeyFrame(i));
}

TEST(VideoRecorder_Recording, landsInCurrentDirectoryUnderTimeName) {
  TempDir tmp;
  ScopedCurrentDirectory cd(tmp.path());
  ASSERT_TRUE(cd.changed());
  // Without a folder argument the recorder writes to the current directory, which is why the test
  // moves into the temporary folder first.
  VideoRecorder recorder;
  // One second of slack on both sides of Start, because the time in the name is compared in whole
  // seconds.
  const auto before = std::chrono::system_clock::now() - std::chrono::seconds(1);
  ASSERT_TRUE(recorder.Start());
  const auto after = std::chrono::system_clock::now() + std::chrono::seconds(1);
  const Frame f = PatternFrame(1);
  recorder.WriteFrame(f.data(), kW, kH);
  ASSERT_TRUE(recorder.Stop());
  const std::string name = recorder.CurrentFile();
  std::smatch m;
  // The whole string has to match, so CurrentFile gives a bare file name here, with no folder in
  // front.
  ASSERT_TRUE(std::regex_match(
      name, m, std::regex(R"(Record_(\d{4})(\d\d)(\d\d)-(\d\d)(\d\d)(\d\d)(\d{3})\.avi)")))
      << name;
  ASSERT_TRUE(fs::exists(tmp.path() / name));
  std::tm t{};
  // std::tm counts years from 1900 and months from 0.
  t.tm_year = std::stoi(m[1]) - 1900;
  t.tm_mon = std::stoi(m[2]) - 1;
  t.tm_mday = std::stoi(m[3]);
  t.tm_hour = std::stoi(m[4]);
  t.tm_min = std::stoi(m[5]);
  t.tm_sec = std::stoi(m[6]);
  // A value of -1 lets mktime work out whether summer time applies; with a fixed 0 the result
  // could be an hour off.
  t.tm_isdst = -1;
  const auto named = std::chrono::system_clock::from_time_t(std::mktime(&t));
  // The milliseconds of the name are not parsed, so the lower limit loses its fraction too. With a
  // limit of 4.9 s, a name giving second 4 is still accepted.
  EXPECT_GE(named, std::chrono::floor<std::chrono::seconds>(before));
  EXPECT_LE(named, after);
}

TEST(VideoRecorder_FileName, formatsLocalTimeWithMilliseconds) {
  struct Case {
    int year, month, day, hour, minute, second, ms;
    const char* expected;
  };
  // The cases cover padding (5 becomes 05, 3 ms becomes 003), the first moment of a year and the
  // highest time of day.
  const Case cases[] = {
      {2026, 12, 18, 19, 5, 7, 3, "Record_20261218-190507003.avi"},
      {1999, 1, 1, 0, 0, 0, 0, "Record_19990101-000000000.avi"},
      {2030, 10, 31, 23, 59, 59, 999, "Record_20301031-235959999.avi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    std::tm t{};
    t.tm_year = c.year - 1900;
    t.tm_mon = c.month - 1;
    t.tm_mday = c.day;
    t.tm_hour = c.hour;
    t.tm_min = c.minute;
    t.tm_sec = c.second;
    EXPECT_EQ(VideoRecorder::FileNameFor(t, c.ms), c.expected);
  }
}

TEST(VideoRecorder_Start, whileRecordingReturnsFalseAndMakesNoSecondFile) {
  TempDir tmp;
  VideoRecorder recorder(tmp.path().string());
  ASSERT_TRUE(recorder.Start());
  const std::string first = recorder.CurrentFile();
  std::this_thread::sleep_for(std::chrono::milliseconds(3));  // a later name, if one were made
  // The refused call must leave the running recording as it is: same file, still open, still
  // taking frames.
  EXPECT_FALSE(recorder.Start());
  EXPECT_TRUE(recorder.IsRecording());
  EXPECT_EQ(recorder.CurrentFile(), first);
  const Frame f = PatternFrame(4);
  recorder.WriteFrame(f.data(), kW, kH);
  EXPECT_TRUE(recorder.Stop());
  // The second Stop has nothing left to stop and says so.
  EXPECT_FALSE(recorder.Stop());
  ASSERT_EQ(FilesIn(tmp.path()).size(), 1u);
  AviReader reader;
  ASSERT_TRUE(reader.Open(first));
  EXPECT_EQ(reader.SampleCount(), 1u);
}

TEST(VideoRecorder_Start, failsInMissingFolderAndStaysOff) {
  TempDir tmp;
  // The folder is never created, and the recorder does not create it either.
  VideoRecorder recorder((tmp.path() / "none").string());
  EXPECT_FALSE(recorder.Start());
  EXPECT_FALSE(recorder.IsRecording());
  EXPECT_FALSE(recorder.Stop());
  const Frame f = PatternFrame(1);
  recorder.WriteFrame(f.data(), kW, kH);  // not recording: nothing to write to
  EXPECT_TRUE(FilesIn(tmp.path()).empty());
}

TEST(VideoRecorder_WriteFrame, leavesOutFramesOfAnotherSize) {
  TempDir tmp;
  VideoRecorder recorder(tmp.path().string());
  ASSERT_TRUE(recorder.Start());
  const Frame good1 = PatternFrame(1);
  // 320 x 240 is left out without ending the recording: the file holds the frames before and after
  // it, next to each other.
  const Frame small = PatternFrame(2, 320, 240);
  const Frame good2 = PatternFrame(3);
  recorder.WriteFrame(good1.data(), kW, kH);
  recorder.WriteFrame(small.data(), 320, 240);
  recorder.WriteFrame(good2.data(), kW, kH);
  ASSERT_TRUE(recorder.Stop());
  const auto back = ReadAviWithGStreamer(recorder.CurrentFile());
  ASSERT_EQ(back.error, "");
  EXPECT_EQ(back.width, 640);
  EXPECT_EQ(back.height, 480);
  ASSERT_EQ(back.frames.size(), 2u);
  EXPECT_EQ(back.frames[0], AsBytes(good1));
  EXPECT_EQ(back.frames[1], AsBytes(good2));
}

TEST(VideoReplay_Replay, givesRecordedFramesInOrderThenLiveFrames) {
  TempDir tmp;
  std::vector<Frame> frames;
  for (int i = 0; i < 5; ++i) frames.push_back(PatternFrame(10 + i));
  const fs::path file = Record(tmp.path(), frames);
  ASSERT_FALSE(file.empty());
  VideoReplay replay;
  ASSERT_TRUE(replay.Open(file.string()));
  EXPECT_TRUE(replay.IsReplaying());
  for (size_t i = 0; i < frames.size(); ++i) {
    // The filler differs from the recorded pattern, so elements the replay failed to write would
    // show.
    Frame working = UniformFrame(0x1234);
    ASSERT_TRUE(replay.ReadFrame(working.data(), kW, kH)) << "frame " << i;
    EXPECT_EQ(working, frames[i]) << "frame " << i;
  }
  Frame live = UniformFrame(0x4321);
  // The read after the fifth frame finds no more: it returns false, leaves the live frame alone
  // and ends the replay.
  EXPECT_FALSE(replay.ReadFrame(live.data(), kW, kH));
  EXPECT_EQ(live, UniformFrame(0x4321));
  EXPECT_FALSE(replay.IsReplaying());
  // Reads after the end behave the same way, so a caller can go on calling for each frame.
  EXPECT_FALSE(replay.ReadFrame(live.data(), kW, kH));
  EXPECT_EQ(live, UniformFrame(0x4321));
  // Ended replays can be started again, from the first frame.
  ASSERT_TRUE(replay.Open(file.string()));
  ASSERT_TRUE(replay.ReadFrame(live.data(), kW, kH));
  EXPECT_EQ(live, frames[0]);
}

TEST(VideoReplay_Open, whileReplayingIsIgnoredAndReplayGoesOn) {
  TempDir tmp;
  // Recordings are named by the millisecond, so separate folders keep two quick ones from getting
  // the same path.
  fs::create_directory(tmp.path() / "a");
  fs::create_directory(tmp.path() / "b");
  const fs::path a = Record(tmp.path() / "a", {PatternFrame(1), PatternFrame(2)});
  const fs::path b = Record(tmp.path() / "b", {PatternFrame(7)});
  VideoReplay replay;
  ASSERT_TRUE(replay.Open(a.string()));
  Frame working(kElements);
  ASSERT_TRUE(replay.ReadFrame(working.data(), kW, kH));
  // Opening b is refused while a is running. The next read then gives the second frame of a, not
  // the first one of b.
  EXPECT_FALSE(replay.Open(b.string()));
  ASSERT_TRUE(replay.ReadFrame(working.data(), kW, kH));
  EXPECT_EQ(working, PatternFrame(2));
  replay.Close();
  EXPECT_FALSE(replay.IsReplaying());
  Frame live = UniformFrame(9);
  EXPECT_FALSE(replay.ReadFrame(live.data(), kW, kH));
  EXPECT_EQ(live, UniformFrame(9));
}

TEST(VideoReplay_Open, refusesFilesItCannotReplay) {
  TempDir tmp;
  const fs::path mjpeg = tmp.path() / "mjpeg.avi";
  {
    // The file is a proper AVI of the right picture size; what sets it apart from a replayable one
    // is its format.
    lumeno::platform::AviStreamHeader h;
    lumeno::platform::AviBitmapFormat f;
    f.width = kW;
    f.height = kH;
    f.bitCount = 24;
    f.compression = MakeFourCC('M', 'J', 'P', 'G');
    AviWriter w;
    ASSERT_TRUE(w.Open(mjpeg.string(), h, f));
    // Just the start and end markers of a JPEG: the test needs a sample in the stream, not a
    // picture.
    const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xD9};
    ASSERT_TRUE(w.WriteSample(jpeg, sizeof jpeg, true));
    ASSERT_TRUE(w.Close());
  }
  const fs::path garbage = tmp.path() / "garbage.avi";
  {
    FILE* f = std::fopen(garbage.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("RIFF\x10\0\0\0AVI junk", f);
    std::fclose(f);
  }
  struct Case {
    const char* name;
    fs::path path;
  };
  const Case cases[] = {
      {"missing", tmp.path() / "none.avi"}, {"not an AVI file", garbage}, {"MJPEG stream", mjpeg}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new replay for each case, so no state carries over from the one before.
    VideoReplay replay;
    EXPECT_FALSE(replay.Open(c.path.string()));
    EXPECT_FALSE(replay.IsReplaying());
    Frame live = UniformFrame(5);
    // After a refused Open, reading does nothing and the live frame survives.
    EXPECT_FALSE(replay.ReadFrame(live.data(), kW, kH));
    EXPECT_EQ(live, UniformFrame(5));
  }
}

TEST(VideoReplay_ReadFrame, recordedFrameOfAnotherSizeEndsReplayUntouched) {
  TempDir tmp;
  const fs::path file = tmp.path() / "mixed.avi";
  {
    // Built with the writer directly, because the recorder leaves out frames of another size and
    // could not make such a file.
    lumeno::platform::AviStreamHeader h;
    h.rate = 60;
    lumeno::platform::AviBitmapFormat f;
    f.width = kW;
    f.height = kH;
    f.bitCount = 16;
    f.compression = MakeFourCC('Y', 'U', 'Y', '2');
    AviWriter w;
    ASSERT_TRUE(w.Open(file.string(), h, f));
    const Frame good = PatternFrame(1);
    const Frame shortFrame = PatternFrame(2, 320, 240);
    ASSERT_TRUE(w.WriteSample(good.data(), VideoRecorder::kFrameBytes, true));
    // 153,600 bytes in a stream whose header promises 640x480, which is 614,400 bytes per frame.
    ASSERT_TRUE(w.WriteSample(shortFrame.data(), 320 * 240 * 2, true));
    // A good frame follows the short one, so the test can tell ending the replay from skipping a
    // frame.
    ASSERT_TRUE(w.WriteSample(good.data(), VideoRecorder::kFrameBytes, true));
    ASSERT_TRUE(w.Close());
  }
  VideoReplay replay;
  ASSERT_TRUE(replay.Open(file.string()));
  Frame working = UniformFrame(3);
  ASSERT_TRUE(replay.ReadFrame(working.data(), kW, kH));
  EXPECT_EQ(working, PatternFrame(1));
  Frame live = UniformFrame(8);
  EXPECT_FALSE(replay.ReadFrame(live.data(), kW, kH));
  EXPECT_EQ(live, UniformFrame(8));
  EXPECT_FALSE(replay.IsReplaying());
}

// The filter's order on each frame: record the camera frame, then replace it
// with the replayed one.
TEST(VideoRecorder_WithReplay, recordsTheCameraNotTheReplay) {
  TempDir tmp;
  fs::create_directory(tmp.path() / "replay");
  fs::create_directory(tmp.path() / "rec");
  const fs::path replayFile = Record(tmp.path() / "replay", {PatternFrame(50), PatternFrame(51)});
  VideoRecorder recorder((tmp.path() / "rec").string());
  VideoReplay replay;
  ASSERT_TRUE(recorder.Start());
  ASSERT_TRUE(replay.Open(replayFile.string()));
  std::vector<Frame> seen;
  // Three camera frames meet a replay of two: the first passes come out as patterns 50 and 51, and
  // the third finds the replay at its end and keeps camera pattern 2.
  for (int i = 0; i < 3; ++i) {
    Frame working = PatternFrame(i);
    recorder.WriteFrame(working.data(), kW, kH);
    replay.ReadFrame(working.data(), kW, kH);
    seen.push_back(working);
  }
  ASSERT_TRUE(recorder.Stop());
  EXPECT_EQ(seen[0], PatternFrame(50));
  EXPECT_EQ(seen[1], PatternFrame(51));
  EXPECT_EQ(seen[2], PatternFrame(2));
  const auto back = ReadAviWithGStreamer(recorder.CurrentFile());
  ASSERT_EQ(back.error, "");
  ASSERT_EQ(back.frames.size(), 3u);
  // The file holds patterns 0, 1 and 2, the frames as they were before the replay wrote over them.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(back.frames[i], AsBytes(PatternFrame(i))) << i;
}

TEST(VideoRecorder_PerFrame, recordingAndReplayAllocateNothing) {
  TempDir tmp;
  fs::create_directory(tmp.path() / "replay");
  fs::create_directory(tmp.path() / "rec");
  std::vector<Frame> frames;
  for (int i = 0; i < 20; ++i) frames.push_back(PatternFrame(i));
  const fs::path replayFile = Record(tmp.path() / "replay", frames);
  VideoRecorder recorder((tmp.path() / "rec").string());
  VideoReplay replay;
  ASSERT_TRUE(recorder.Start());
  ASSERT_TRUE(replay.Open(replayFile.string()));
  Frame working(kElements);
  // Read after Start and Open, which are free to allocate. From here only the work done for each
  // frame counts.
  const long before = allocationsOnThisThread;
  // 20 frames are replayed, the 21st read ends the replay and the last four find it off, so ending
  // must not allocate either.
  for (int i = 0; i < 25; ++i) {  // past the replay's end as well
    recorder.WriteFrame(working.data(), kW, kH);
    replay.ReadFrame(working.data(), kW, kH);
  }
  // The count belongs to this thread: allocations on other threads are not seen by it.
  EXPECT_EQ(allocationsOnThisThread, before);
  EXPECT_FALSE(replay.IsReplaying());
  ASSERT_TRUE(recorder.Stop());
  AviReader reader;
  ASSERT_TRUE(reader.Open(recorder.CurrentFile()));
  // All 25 frames reached the file, so the recorder did not avoid allocations by dropping frames.
  EXPECT_EQ(reader.SampleCount(), 25u);
  EXPECT_GT(allocationsOnThisThread, before);  // the counter counts
}

// The first element is read before the search starts, so n must be at least 1.
bool IsUniform(const uint16_t* p, size_t n) {
  return std::all_of(p, p + n, [v = p[0]](uint16_t x) { return x == v; });
}

// Start, stop, open and close on one thread while another pushes frames:
// every frame the streaming side sees is whole (one camera frame or one
// recorded frame), and every recording holds whole camera frames only.
TEST(VideoRecorder_Threads, startStopWhileFramesFlowGivesWholeFrames) {
  TempDir tmp;
  fs::create_directory(tmp.path() / "replay");
  fs::create_directory(tmp.path() / "rec");
  // Recorded frames hold 0x8000 to 0x8003 and camera frames stay below 0x8000, so a single element
  // tells where a frame came from.
  constexpr uint16_t kRecordedBase = 0x8000;
  std::vector<Frame> recorded;
  for (uint16_t i = 0; i < 4; ++i) recorded.push_back(UniformFrame(kRecordedBase + i));
  const fs::path replayFile = Record(tmp.path() / "replay", recorded);
  ASSERT_FALSE(replayFile.empty());

  VideoRecorder recorder((tmp.path() / "rec").string());
  VideoReplay replay;
  // The streaming thread only counts in these atomics; the checks on them are made by the main
  // thread after the join.
  std::atomic<bool> done{false};
  std::atomic<int> badFrames{0};
  std::atomic<int> framesPushed{0};
  std::atomic<int> framesReplayed{0};
  // The lambda uses the locals by reference, so the thread must be joined before they go. An
  // ASSERT between here and the join could leave the function early, and destroying a joinable
  // thread terminates the program.
  std::thread streaming([&] {
    Frame working(kElements);
    // The mask takes n from 0x7FFF back to 0, so camera values never reach the recorded range.
    for (uint16_t n = 0; !done.load(); n = static_cast<uint16_t>((n + 1) & 0x7FFF)) {
      std::fill(working.begin(), working.end(), n);
      recorder.WriteFrame(working.data(), kW, kH);
      const bool replayed = replay.ReadFrame(working.data(), kW, kH);
      // A frame is bad if its elements differ, if a replayed one lies outside the four recorded
      // values, or if one that was not replayed no longer holds n.
      if (!IsUniform(working.data(), working.size()) ||
          (replayed ? working[0] < kRecordedBase || working[0] >= kRecordedBase + 4
                    : working[0] != n))
        badFrames.fetch_add(1);
      if (replayed) framesReplayed.fetch_add(1);
      framesPushed.fetch_add(1);
    }
  });
  int recordings = 0;
  for (int i = 0; i < 40; ++i) {
    // Successful starts are counted instead of required on each pass; the test needs at least one.
    if (recorder.Start()) ++recordings;
    replay.Open(replayFile.string());
    // Let some frames through each way round.
    for (const int target = framesPushed.load() + 3; framesPushed.load() < target;)
      std::this_thread::yield();
    // Only even passes close the replay. After an odd pass the next Open can find it still
    // running, or already ended after its four frames.
    if (i % 2 == 0) replay.Close();
    recorder.Stop();
  }
  // The flag lets the streaming loop finish its current frame. After the join nobody writes to the
  // recorder, so the counters and files are final.
  done.store(true);
  streaming.join();
  EXPECT_EQ(badFrames.load(), 0);
  EXPECT_GT(framesReplayed.load(), 0);
  EXPECT_GT(recordings, 0);

  Frame sample(kElements);
  int samples = 0;
  for (const fs::path& file : FilesIn(tmp.path() / "rec")) {
    SCOPED_TRACE(file.filename().string());
    AviReader reader;
    ASSERT_TRUE(reader.Open(file.string())) << reader.LastErrorText();
    for (uint32_t i = 0; i < reader.SampleCount(); ++i) {
      // The frame size is passed as the room in the buffer, which is reused for all the samples.
      ASSERT_TRUE(reader.ReadSample(i, sample.data(), VideoRecorder::kFrameBytes));
      EXPECT_TRUE(IsUniform(sample.data(), sample.size()));
      // A value from 0x8000 up would mean that a replayed frame had got into a recording.
      EXPECT_LT(sample[0], kRecordedBase);
      ++samples;
    }
  }
  // Without this, recordings that held no frames at all would pass the loop above.
  EXPECT_GT(samples, 0);
}

}  // namespace
