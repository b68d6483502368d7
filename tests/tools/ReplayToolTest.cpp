// lumeno-replay as a user runs it: a child process on an AVI file of rendered
// pen frames, with a data directory that holds a fitted calibration, and its
// printed records read back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "AppDirectories.h"
#include "CalibrationSet.h"
#include "ChildProcess.h"
#include "FakeMountTable.h"
#include "MotionDetectFilter.h"
#include "PenScene.h"
#include "ScreenMasks.h"
#include "SettingsStore.h"
#include "SpotTracker.h"
#include "TempDir.h"
#include "TextFiles.h"
#include "VirtualCamera.h"
#include "Vistrel.h"
#include "platform/avi.h"

namespace lumeno::test {
namespace {

using sim::Point2;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;

// One run of the tool: its output lines and its exit code.
struct RunResult {
  std::vector<std::string> lines;
  int exitCode = -1;
};

RunResult RunTool(const std::vector<std::string>& args, const std::string& stderrFile = "") {
  ChildProcess child;
  RunResult result;
  std::vector<std::string> shellArgs = {"-c", "f=$1; shift; exec \"$0\" \"$@\" 2>\"$f\"",
                                        LUMENO_REPLAY_TOOL, stderrFile};
  shellArgs.insert(shellArgs.end(), args.begin(), args.end());
  const bool started = stderrFile.empty() ? child.StartProgram(LUMENO_REPLAY_TOOL, args)
                                          : child.StartProgram("/bin/sh", shellArgs);
  if (!started) return result;
  child.CloseInput();
  for (std::string line = child.ReadLine(); !line.empty(); line = child.ReadLine())
    result.lines.push_back(line);
  result.exitCode = child.Wait();
  return result;
}

std::string KindOf(const std::string& line) { return line.substr(0, line.find(' ')); }

// The screen pixel of a printed "move X Y" (absolute units); the inverse of
// x * 65535 / 1024 (truncated) lies within one pixel.
bool ParseMove(const std::string& line, POINT* screen) {
  int x = 0, y = 0;
  if (std::sscanf(line.c_str(), "move %d %d", &x, &y) != 2) return false;
  *screen = POINT{static_cast<int32_t>(std::lround(x * double(kScreenWidth) / 65535.0)),
                  static_cast<int32_t>(std::lround(y * double(kScreenHeight) / 65535.0))};
  return true;
}

// Baseline JPEG, 4:2:2, quality 90, of a YUY2 frame.
std::vector<uint8_t> EncodeJpeg(const CImageFrameT<unsigned short>& frame) {
  const size_t pixels = static_cast<size_t>(kWidth) * kHeight;
  std::vector<uint8_t> y(pixels), u(pixels / 2), v(pixels / 2);
  for (size_t i = 0; i < pixels; ++i) {
    y[i] = frame.Data()[i] & 0xFF;
    (i & 1 ? v : u)[i / 2] = static_cast<uint8_t>(frame.Data()[i] >> 8);
  }
  const unsigned char* planes[3] = {y.data(), u.data(), v.data()};
  tjhandle handle = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  std::vector<uint8_t> bytes;
  if (tjCompressFromYUVPlanes(handle, planes, kWidth, nullptr, kHeight, TJSAMP_422, &jpeg, &size,
                              90, 0) == 0)
    bytes.assign(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(handle);
  return bytes;
}

// A recording the test scripts frame by frame: each frame shows the listed
// pens (screen points) or none.
struct Script {
  std::vector<std::vector<Point2>> frames;
  void Dark(int n) { frames.insert(frames.end(), n, {}); }
  void Still(Point2 p, int n) { frames.insert(frames.end(), n, {p}); }
};

class ReplayToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.valid());
    sim::ScreenView view;
    view.coverage = 0.8;
    view.keystone = 0.08;
    view.rotationDeg = 3.0;
    auto map = sim::Homography::FromView(view);
    ASSERT_TRUE(map.has_value());
    scene_ = std::make_unique<sim::PenScene>(*map);
    // The calibration a 5 x 5 manual calibration would take of this view.
    for (int j = 0; j < 5; ++j)
      for (int i = 0; i < 5; ++i) {
        const POINT screen{64 + 224 * i, 48 + 168 * j};
        const auto camera = map->MapSixteenths(Point2{double(screen.x), double(screen.y)});
        ASSERT_TRUE(camera.has_value());
        pairs_.push_back(CalibPointPair{screen.x, screen.y, camera->x, camera->y});
      }
    calibration_.SetImageSize(kWidth, kHeight);
    calibration_.SetScreenSize(kScreenWidth, kScreenHeight);
    calibration_.SetPairs(pairs_);
    ASSERT_TRUE(calibration_.Fit());
    avi_ = (dir_.path() / "session.avi").string();
    settings_ = (dir_.path() / "data").string();
    std::filesystem::create_directory(settings_);
  }

  void TearDown() override { app::ResetAppDirectories(); }

  // Settings.ini in the data directory with the pen type and, when asked,
  // the calibration, written by the settings store itself.
  void WriteSettings(bool withCalibration) {
    ASSERT_TRUE(app::SetUpAppDirectories(settings_, dir_.path().string(), mounts_));
    ASSERT_TRUE(WriteTheSoftwareType(kTouchTypePen));
    if (withCalibration) {
      ASSERT_TRUE(WriteCalibrateImageWidth(kWidth));
      ASSERT_TRUE(WriteCalibrateImageHeight(kHeight));
      ASSERT_TRUE(WriteCalibrateScreenWidth(kScreenWidth));
      ASSERT_TRUE(WriteCalibrateScreenHeight(kScreenHeight));
      ASSERT_TRUE(WriteCalibratePtNumber(static_cast<int32_t>(pairs_.size())));
      ASSERT_TRUE(WriteCalibrateData(pairs_));
    }
    app::ResetAppDirectories();
  }

  // The frames as YUY2 or as the JPEG samples a camera sends.
  void WriteAvi(const Script& script, uint32_t compression = capture::kFourCcYuy2) {
    platform::AviWriter writer;
    platform::AviStreamHeader header;
    header.handler = compression;
    header.rate = 30;
    header.scale = 1;
    platform::AviBitmapFormat format;
    format.width = kWidth;
    format.height = kHeight;
    format.bitCount = 16;
    format.compression = compression;
    format.imageSize = kWidth * kHeight * 2;
    ASSERT_TRUE(writer.Open(avi_, header, format));
    CImageFrameT<unsigned short> frame;
    uint32_t number = 0;
    for (const std::vector<Point2>& pens : script.frames) {
      std::vector<sim::Pen> drawn;
      for (const Point2& p : pens) drawn.push_back(sim::Pen{p, 3.0, 250});
      scene_->Render(frame, drawn, number++);
      if (compression == capture::kFourCcMjpg) {
        const std::vector<uint8_t> jpeg = EncodeJpeg(frame);
        ASSERT_FALSE(jpeg.empty());
        ASSERT_TRUE(writer.WriteSample(jpeg.data(), static_cast<uint32_t>(jpeg.size()), true));
      } else {
        ASSERT_TRUE(writer.WriteSample(frame.Data(), kWidth * kHeight * 2, true));
      }
    }
    ASSERT_TRUE(writer.Close());
  }

  // Where the tracker should put a scripted point: its true camera position,
  // lens-corrected and mapped through the fitted calibration.
  POINT Expected(Point2 screen) const {
    const Point2 c = scene_->CameraPoint(screen);
    const POINT camera16{static_cast<int32_t>(std::lround(c.x * 16)),
                         static_cast<int32_t>(std::lround(c.y * 16))};
    return calibration_.MapToScreen(tracking::CorrectLens(camera16));
  }

  // Every move in lines [first, last) lies within 2 pixels of where p
  // should land.
  void ExpectMovesAt(const std::vector<std::string>& lines, size_t first, size_t last,
                     Point2 p) const {
    const POINT want = Expected(p);
    int moves = 0;
    for (size_t i = first; i < last && i < lines.size(); ++i) {
      POINT got{};
      if (!ParseMove(lines[i], &got)) continue;
      ++moves;
      EXPECT_LE(std::abs(got.x - want.x), 2) << lines[i];
      EXPECT_LE(std::abs(got.y - want.y), 2) << lines[i];
    }
    EXPECT_GT(moves, 0);
  }

  // The names in the data directory.
  std::vector<std::string> DataFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(settings_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::vector<std::string> Args(std::vector<std::string> more) const {
    std::vector<std::string> args = {"--avi", avi_, "--settings", settings_};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  static std::vector<std::string> Kinds(const std::vector<std::string>& lines) {
    std::vector<std::string> kinds;
    for (const std::string& line : lines) kinds.push_back(KindOf(line));
    return kinds;
  }

  TempDir dir_;
  FakeMountTable mounts_;
  std::unique_ptr<sim::PenScene> scene_;
  std::vector<CalibPointPair> pairs_;
  CalibrationSet calibration_;
  std::string avi_;
  std::string settings_;
};

// The start-up check's frames, a tap, darkness, a longer tap far away.
Script TwoTaps(Point2 first, Point2 second) {
  Script s;
  s.Dark(55);
  s.Still(first, 3);
  s.Dark(5);
  s.Still(second, 4);
  s.Dark(10);
  return s;
}

TEST_F(ReplayToolTest, ReplayTool_avi_printsTapsOnTheCalibratedScreen) {
  const Point2 first{300, 250}, second{700, 500};
  WriteSettings(true);
  struct Case {
    const char* name;
    uint32_t compression;
  };
  const Case cases[] = {{"YUY2", capture::kFourCcYuy2}, {"MJPG", capture::kFourCcMjpg}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAvi(TwoTaps(first, second), c.compression);
    const RunResult run = RunTool(Args({}));
    ASSERT_EQ(run.exitCode, 0);
    const std::vector<std::string> want = {"move",   "leftdown", "move",     "move", "move",
                                           "leftup", "move",     "leftdown", "move", "move",
                                           "move",   "move",     "leftup"};
    ASSERT_EQ(Kinds(run.lines), want);
    ExpectMovesAt(run.lines, 0, 6, first);
    ExpectMovesAt(run.lines, 6, 13, second);
    // The masks the tracker learnt are not written into the data directory.
    EXPECT_EQ(DataFiles(), std::vector<std::string>{"Settings.ini"});
  }
}

// Two seconds of the file's time resting give the right click however fast
// the frames are replayed.
TEST_F(ReplayToolTest, ReplayTool_avi_restingPenRightClicksOnTheFilesTime) {
  const Point2 rest{512, 400};
  WriteSettings(true);
  Script script;
  script.Dark(55);
  script.Still(rest, 60);
  script.Dark(10);
  WriteAvi(script);
  const RunResult run = RunTool(Args({}));
  ASSERT_EQ(run.exitCode, 0);
  const std::vector<std::string> kinds = Kinds(run.lines);
  ASSERT_GE(kinds.size(), 2u);
  EXPECT_EQ(kinds[0], "move");
  EXPECT_EQ(kinds[1], "leftdown");
  const auto click = std::find(kinds.begin(), kinds.end(), "rightdown");
  ASSERT_NE(click, kinds.end());
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "rightdown"), 1);
  ASSERT_NE(click, kinds.begin());
  EXPECT_EQ(*(click - 1), "leftup");
  ASSERT_NE(click + 1, kinds.end());
  EXPECT_EQ(*(click + 1), "rightup");
  // More than 1500 ms of frames (one move each) before the click.
  EXPECT_GE(std::count(kinds.begin(), click, "move"), 46);
  // Lifting the pen after the click sends no button event.
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "leftup"), 1);
  ExpectMovesAt(run.lines, 0, run.lines.size(), rest);
}

TEST_F(ReplayToolTest, ReplayTool_avi_givesTheSameRecordsEveryRun) {
  WriteSettings(true);
  WriteAvi(TwoTaps({200, 600}, {800, 200}));
  const RunResult once = RunTool(Args({}));
  const RunResult again = RunTool(Args({}));
  ASSERT_EQ(once.exitCode, 0);
  ASSERT_EQ(again.exitCode, 0);
  ASSERT_FALSE(once.lines.empty());
  EXPECT_EQ(once.lines, again.lines);
}

TEST_F(ReplayToolTest, ReplayTool_limits_stopTheReplayMidTap) {
  const Point2 first{300, 250};
  WriteSettings(true);
  WriteAvi(TwoTaps(first, {700, 500}));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> kinds;
  };
  // 57 frames: the 55 dark ones and two of the first tap, which is held
  // down when the replay stops.
  const Case cases[] = {
      {"frames", {"--frames", "57"}, {"move", "leftdown", "move"}},
      {"seconds", {"--seconds", "1.88"}, {"move", "leftdown", "move"}},
      {"realtime",
       {"--realtime", "--frames", "59"},
       {"move", "leftdown", "move", "move", "move", "leftup"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = RunTool(Args(c.args));
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_EQ(Kinds(run.lines), c.kinds);
    ExpectMovesAt(run.lines, 0, run.lines.size(), first);
  }
}

TEST_F(ReplayToolTest, ReplayTool_withoutCalibration_sendsNothing) {
  WriteSettings(false);
  WriteAvi(TwoTaps({300, 250}, {700, 500}));
  const RunResult run = RunTool(Args({}));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(run.lines.empty()) << run.lines.front();
}

// What a file of the data directory is: its bytes, and which file it is and
// when it was last written, so that even a rewrite with the same bytes shows.
struct FileFingerprint {
  std::string bytes;
  ino_t inode = 0;
  int64_t modifiedNs = 0;
  bool operator==(const FileFingerprint&) const = default;
};

tracking::MaskFrame AllPassMask() {
  tracking::MaskFrame mask;
  mask.Create(kWidth, kHeight, 2);
  std::fill_n(mask.Data(), mask.Count(), tracking::kMaskPass);
  return mask;
}

std::map<std::string, FileFingerprint> Fingerprints(const std::string& folder) {
  std::map<std::string, FileFingerprint> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) != 0) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename().string()] = {
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
        st.st_ino, int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
  }
  return files;
}

// A replay reads the data directory and changes nothing in it: not the
// settings (the tracker stores its minimum spot size when it ends), not the
// masks, not the spot sizes.
TEST_F(ReplayToolTest, ReplayTool_avi_leavesTheDataDirectoryUntouched) {
  WriteSettings(true);
  const std::filesystem::path data(settings_);
  ASSERT_TRUE(tracking::SaveMaskFile((data / app::kStaticMaskFileName).string(), AllPassMask()));
  ASSERT_TRUE(tracking::SaveMaskFile((data / app::kDynamicMaskFileName).string(), AllPassMask()));
  for (const char* name : {app::kFingerSpotFileName, app::kPenSpotFileName}) {
    std::string grid = "<?xml version=\"1.0\" ?>\n<ArrayInfomation>\n";
    for (int i = 0; i < 9; ++i) {
      const std::string n = std::to_string(i);
      grid += "<Array" + n + " X" + n + "=\"0." + std::to_string(1 + 4 * (i % 3)) + "\" Y" + n +
              "=\"0." + std::to_string(1 + 4 * (i / 3)) + "\" S" + n + "=\"9\" />\n";
    }
    ASSERT_TRUE(WriteFileBytes(data / name, Bytes(grid + "</ArrayInfomation>\n")));
  }
  WriteAvi(TwoTaps({300, 250}, {700, 500}));
  const std::map<std::string, FileFingerprint> before = Fingerprints(settings_);
  ASSERT_EQ(before.size(), 5u);
  for (const char* touch : {"pen", "finger"}) {
    SCOPED_TRACE(touch);
    const RunResult run = RunTool(Args({"--touch", touch}));
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_FALSE(run.lines.empty());
    const std::map<std::string, FileFingerprint> after = Fingerprints(settings_);
    EXPECT_EQ(after.size(), before.size());
    for (const auto& [name, file] : before) {
      SCOPED_TRACE(name);
      ASSERT_EQ(after.count(name), 1u);
      EXPECT_TRUE(after.at(name) == file) << "changed";
    }
  }
}

// Without a calibration the tracker sends nothing; the tool says why, once.
TEST_F(ReplayToolTest, ReplayTool_calibration_aMissingOneIsSaidOnStandardError) {
  struct Case {
    const char* name;
    bool calibrated;
    size_t lines;
  };
  const Case cases[] = {{"calibrated", true, 0}, {"no calibration", false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(std::filesystem::path(settings_) / app::kSettingsFileName);
    WriteSettings(c.calibrated);
    WriteAvi(TwoTaps({300, 250}, {700, 500}));
    const std::string errors = (dir_.path() / "stderr.txt").string();
    const RunResult run = RunTool(Args({}), errors);
    ASSERT_EQ(run.exitCode, 0);
    std::ifstream in(errors);
    size_t said = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.find("calibration") == std::string::npos) continue;
      ++said;
      EXPECT_EQ(line.rfind("lumeno-replay: no usable calibration in ", 0), 0u) << line;
    }
    EXPECT_EQ(said, c.lines);
  }
}

TEST_F(ReplayToolTest, ReplayTool_usageErrors_exitWith2) {
  WriteSettings(true);
  WriteAvi(TwoTaps({300, 250}, {700, 500}));
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"no source", {"--settings", settings_}},
      {"avi without a file", {"--avi"}},
      {"two sources", {"--avi", avi_, "--device", "/dev/video0"}},
      {"unknown option", {"--avi", avi_, "--fast"}},
      {"zero frames", {"--avi", avi_, "--frames", "0"}},
      {"frames not a number", {"--avi", avi_, "--frames", "12x"}},
      {"negative seconds", {"--avi", avi_, "--seconds", "-1"}},
      {"unknown input", {"--avi", avi_, "--input", "mouse"}},
      {"unknown touch", {"--avi", avi_, "--touch", "stylus"}},
      {"realtime for a device", {"--device", "/dev/video0", "--realtime"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = RunTool(c.args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.lines.empty());
  }
}

TEST_F(ReplayToolTest, ReplayTool_help_describesTheStartupFrames) {
  // The text has blank lines, which a line reader cannot tell from the end,
  // so it goes to a file.
  const std::string text = (dir_.path() / "help.txt").string();
  ChildProcess child;
  ASSERT_TRUE(child.StartProgram("/bin/sh",
                                 {"-c", "exec \"$0\" --help > \"$1\"", LUMENO_REPLAY_TOOL, text}));
  child.CloseInput();
  EXPECT_EQ(child.Wait(), 0);
  std::ifstream in(text);
  const std::string help((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(help.rfind("Usage: lumeno-replay", 0), 0u);
  EXPECT_NE(help.find("first 50 frames"), std::string::npos);
  for (const char* option : {"--device", "--avi", "--virtual-camera", "--settings", "--input",
                             "--frames", "--seconds", "--touch", "--realtime"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
}

TEST_F(ReplayToolTest, ReplayTool_sourceFailures_exitWith1) {
  WriteSettings(true);
  const std::string notAvi = (dir_.path() / "not.avi").string();
  std::ofstream(notAvi) << "RIFF but not really an AVI file";
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  // Frames larger than the tracker takes.
  const std::string large = (dir_.path() / "large.avi").string();
  {
    platform::AviWriter writer;
    platform::AviBitmapFormat format;
    format.width = 800;
    format.height = 600;
    format.bitCount = 16;
    format.compression = capture::kFourCcYuy2;
    ASSERT_TRUE(writer.Open(large, platform::AviStreamHeader{}, format));
    const std::vector<uint8_t> frame(800 * 600 * 2, 0x80);
    ASSERT_TRUE(writer.WriteSample(frame.data(), static_cast<uint32_t>(frame.size()), true));
    ASSERT_TRUE(writer.Close());
  }
  const Case cases[] = {
      {"missing file", {"--avi", (dir_.path() / "missing.avi").string()}},
      {"frames too large", {"--avi", large}},
      {"not an AVI", {"--avi", notAvi}},
      {"missing node", {"--device", "/dev/video-lumeno-missing"}},
      {"unknown device path",
       {"--device",
        "\\\\?\\usb#vid_0000&pid_0000&mi_00#9-9#{65e8773d-8f56-11d0-a3b9-00a0c9223196}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--settings", settings_});
    const RunResult run = RunTool(args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.lines.empty());
    EXPECT_EQ(DataFiles(), std::vector<std::string>{"Settings.ini"});
  }
}

}  // namespace
}  // namespace lumeno::test

namespace lumeno::test {
namespace {

// The virtual camera through the real pipeline: a scripted stroke across the
// screen, a calibration fitted to the camera, and the printed moves follow
// the stroke where the tracker should put it (its camera points, lens-
// corrected and mapped).
class VirtualCameraReplayTest : public ::testing::TestWithParam<bool> {};

TEST_P(VirtualCameraReplayTest, ReplayTool_virtualCamera_followsAScriptedStroke) {
  TempDir dir;
  ASSERT_TRUE(dir.valid());
  const std::string script = (dir.path() / "stroke.pen").string();
  ASSERT_TRUE(WriteFileBytes(dir.path() / "stroke.pen",
                             Bytes("# past the start-up check, a stroke at y 400\n"
                                   "2500 200 400 down\n4000 824 400 down\n4001 824 400 up\n")));
  std::vector<std::string> args = {"--virtual-camera", "--script", script, "--fit-calibration",
                                   "--touch", "pen", "--settings", dir.path().string(),
                                   // Camera time comes from the frame count: 150 frames
                                   // are 5 s of it, however slow the build.
                                   "--frames", "150"};
  if (GetParam()) args.push_back("--mjpeg");
  const RunResult run = RunTool(args);
  ASSERT_EQ(run.exitCode, 0);

  // The same camera and calibration as the tool's.
  capture::VirtualCameraSetup setup;
  setup.grabScreen = [](platform::ScreenImage& into) {
    into.width = 1024;
    into.height = 768;
    into.pixels.assign(1024 * 768, 0);
  };
  capture::CVirtualCamera camera(std::move(setup));
  ASSERT_TRUE(camera.Valid());
  CalibrationSet calibration;
  ASSERT_TRUE(capture::FitCalibrationToVirtualCamera(camera, calibration));
  std::vector<POINT> path;
  for (int x = 200; x <= 824; ++x) {
    const Point2 c = camera.CameraPoint(Point2{double(x), 400.0});
    path.push_back(calibration.MapToScreen(
        tracking::CorrectLens(POINT{static_cast<int32_t>(std::lround(c.x * 16)),
                                    static_cast<int32_t>(std::lround(c.y * 16))})));
  }
  auto distanceToPath = [&](POINT p) {
    double best = 1e9;
    for (const POINT& q : path) best = std::min(best, std::hypot(p.x - q.x, p.y - q.y));
    return best;
  };
  std::vector<std::string> kinds;
  int moves = 0;
  POINT first{}, last{};
  for (const std::string& line : run.lines) {
    kinds.push_back(KindOf(line));
    POINT p;
    if (!ParseMove(line, &p)) continue;
    if (moves++ == 0) first = p;
    last = p;
    EXPECT_LE(distanceToPath(p), 2.0) << line;
  }
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ(kinds[0], "move");
  EXPECT_EQ(kinds[1], "leftdown");
  EXPECT_EQ(kinds.back(), "leftup");
  EXPECT_GE(moves, 20);  // 1.5 s of stroke at 30 frames a second
  EXPECT_LE(std::hypot(first.x - path.front().x, first.y - path.front().y), 2.0);
  EXPECT_LE(std::hypot(last.x - path.back().x, last.y - path.back().y), 2.0);
}

INSTANTIATE_TEST_SUITE_P(Yuy2AndMjpeg, VirtualCameraReplayTest, ::testing::Values(false, true),
                         [](const auto& test) { return test.param ? "mjpeg" : "yuy2"; });

}  // namespace
}  // namespace lumeno::test
