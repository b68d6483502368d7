/*
 * Takes the screen area detector through whole detections on an offscreen screen: frames go in
 * through its sink, and the answer comes back as a window message whose lParam is 1 when a screen
 * was found and 0 when not. The closed-loop tests render their frames from what the screen shows
 * at that moment, so the detector sees its own grey ramp through a simulated camera; the others
 * feed flat or prepared frames. The fixture gives a test its own directory, detector and message
 * window, while the QApplication is shared by the process. Posted messages reach a window only
 * when the loop is pumped, so the tests pump or wait before they look.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "BitmapOutput.h"
#include "DetectorTestKit.h"
#include "Directories.h"
#include "FreshProcess.h"
#include "HangGuard.h"
#include "Homography.h"
#include "ScreenAreaDetector.h"
#include "TempDir.h"
#include "VirtualCameraFrames.h"
#include "VisionStateGuards.h"
#include "Vistrel.h"
#include "platform/surface.h"
#include "platform/ui.h"

using lumeno::platform::GrabScreen;
using lumeno::platform::ScreenImage;
using lumeno::sim::CVirtualCameraFrames;
using lumeno::sim::Homography;
using lumeno::sim::ScreenView;
using lumeno::test::FeedUntilFinished;
using lumeno::test::FillFrame;
using lumeno::test::FinishedMessages;
using lumeno::test::kSceneHeight;
using lumeno::test::kSceneWidth;
using lumeno::test::kScreenHeight;
using lumeno::test::kScreenWidth;
using lumeno::test::LitRectangleScene;
using lumeno::test::ReadGreyBmp;
using lumeno::test::ScopedDebugDirectory;
using lumeno::test::ScopedIntermediateDir;
using lumeno::test::TempDir;
using lumeno::test::UiApp;

namespace {

// The frame after the second kept one (181) brings the message. Tests offer up to twice as many
// frames, so a late answer shows as a wrong frame number and a missing one as 0.
constexpr int kFramesToResult = 182;

// Runs the UI thread's loop until done() holds; false if it never did.
bool RunUntil(const std::function<bool()>& done) {
  QElapsedTimer guard;
  guard.start();
  // The condition is looked at before the clock, so one that already holds passes without handling
  // an event. The 5 ms cap on event handling keeps a busy queue from delaying the next look.
  while (!done()) {
    if (guard.elapsed() > lumeno::test::HangGuardMs()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// The shown top-level widget covering the whole screen: the board.
QWidget* ShownBoard() {
  const QRect screen(0, 0, kScreenWidth, kScreenHeight);
  // Qt lists hidden top-level widgets too, so a board that was hidden but not destroyed has to be
  // ruled out by isVisible(). A null result therefore means hidden or gone alike.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->geometry() == screen) return w;
  return nullptr;
}

void SendEscapeRelease(QWidget* widget) {
  // sendEvent calls the handler directly and returns when it is done. The widget needs no keyboard
  // focus, and the event may live on the stack because Qt does not take ownership of it.
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(widget, &release);
}

// Reads the red channel alone, which equals the grey level as long as what is painted there is
// neutral.
uint8_t ScreenCentreGrey() {
  ScreenImage grab;
  GrabScreen(grab);
  return GetRValue(grab.At(grab.width / 2, grab.height / 2));
}

// The board's grey level after frame n: a step of 15 every 5 frames from the
// 6th, 17 up and, after the white frame (91st), 17 down.
int ExpectedGrey(int n) {
  // Integer division makes the steps: frames 1 to 5 give 0, frame 6 gives 5 / 5 = 1 step or 15,
  // and frames 86 to 90 give 17 steps or 255. On the way down frame 96 gives 240 and frame 176
  // gives 0; frame 181 would be step 18, which the min holds at 17 so that the level stays 0.
  if (n <= 90) return 15 * std::min(17, (n - 1) / 5);
  if (n <= 95) return 255;
  return 255 - 15 * std::min(17, (n - 91) / 5);
}

// The fields have fixed widths and run from year to second, so comparing two stamps as strings
// compares their times. The run folder test relies on this to bracket the folder's name.
std::string LocalStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y_%m_%d_%H_%M_%S", &local);
  return text;
}

// Intersection over union of the mask's 255 pixels with the camera pixels
// whose screen point (through the inverse map) lies on the screen.
double MaskIoU(const CImageFrameT<unsigned char>& mask, const Homography& cameraToScreen,
               int* otherValues) {
  int64_t both = 0, either = 0;
  *otherValues = 0;
  for (int y = 0; y < mask.Height(); ++y) {
    for (int x = 0; x < mask.Width(); ++x) {
      const unsigned char m = mask.Data()[y * mask.Width() + x];
      // Values between 0 and 255 count as not masked in the ratio, so they are tallied apart;
      // otherwise a mask with a few grey pixels could still pass the 0.98 limit unnoticed.
      if (m != 0 && m != 255) ++*otherValues;
      const auto s = cameraToScreen.Map({static_cast<double>(x), static_cast<double>(y)});
      const bool screen = s.x >= 0 && s.x < kScreenWidth && s.y >= 0 && s.y < kScreenHeight;
      both += screen && m == 255;
      either += screen || m == 255;
    }
  }
  // An empty union gives 0 rather than a division by zero, so an empty mask can't pass for a
  // match. With 98 pixels shared out of 100 in either set the result is 0.98, just enough for the
  // tests.
  return either == 0 ? 0.0 : static_cast<double>(both) / static_cast<double>(either);
}

// Mask pixels that are not 255 on the lit rectangle and 0 elsewhere; -1 for
// a mask of another size.
int LitRectMismatches(const CImageFrameT<unsigned char>& mask) {
  using lumeno::test::kLitRect;
  // A mask of another size can't be compared pixel by pixel; -1 still fails a check against 0.
  if (mask.Width() != lumeno::test::kSceneWidth || mask.Height() != lumeno::test::kSceneHeight)
    return -1;
  int wrong = 0;
  for (int y = 0; y < mask.Height(); ++y)
    for (int x = 0; x < mask.Width(); ++x) {
      // Right and bottom edges are exclusive, as in LitRectangleScene: columns 100 to 299 and rows
      // 50 to 249 must be 255, which makes 40,000 pixels.
      const bool in =
          x >= kLitRect.left && x < kLitRect.right && y >= kLitRect.top && y < kLitRect.bottom;
      wrong += mask.Data()[y * mask.Width() + x] != (in ? 255 : 0);
    }
  return wrong;
}

struct Pose {
  const char* name;
  double keystone;
  double rotationDeg;
};

// Tests pick poses by index as well: 1 has to stay the keystoned one and 2 the rotated one for
// them to cover what they do now.
constexpr Pose kPoses[] = {{"frontal", 0.0, 0.0}, {"keystoned", 0.15, 0.0}, {"rotated", 0.0, 5.0}};

Homography ScreenToCamera(const Pose& pose) {
  ScreenView view;
  view.screenWidth = kScreenWidth;
  view.screenHeight = kScreenHeight;
  view.keystone = pose.keystone;
  view.rotationDeg = pose.rotationDeg;
  return Homography::FromView(view).value_or(Homography());
}

// The camera's view of what the screen shows now.
struct ClosedLoop {
  // Holds the camera and the last grab between frames. Callers that go through FeedUntilFinished
  // pass it by std::ref, since std::function would otherwise copy both.
  explicit ClosedLoop(const Homography& map) : camera(map, kScreenWidth, kScreenHeight) {}
  void operator()(int n, CImageFrameT<unsigned short>& frame) {
    GrabScreen(grab);
    camera.SetScreen(grab);
    camera.Render(frame, {}, static_cast<uint32_t>(n));
  }
  CVirtualCameraFrames camera;
  ScreenImage grab;
};

// Members are destroyed in reverse order, so the temporary directory outlives the detector that
// writes into it. dir_ also has to be declared before keepDebug_, whose initializer reads its
// path.
class ScreenAreaDetectorUi : public ::testing::Test {
 protected:
  void SetUp() override {
    UiApp();
    ASSERT_TRUE(dir_.valid());
    ALGOAPI_SetIntermediateDir(dir_.path().wstring().c_str());
    messages_ = std::make_unique<FinishedMessages>();
  }
  void TearDown() override {
    // A test that failed halfway may leave a detection running; ending it before the window goes
    // keeps it from posting to a destroyed window.
    detector_.End();
    messages_.reset();
  }

  // Gives the single entry under AutoMask, or an empty path when there is none or more than one,
  // so checking for empty also proves that one detection made one folder.
  std::filesystem::path RunFolder() const {
    const std::filesystem::path autoMask = dir_.path() / "AutoMask";
    if (!std::filesystem::is_directory(autoMask)) return {};
    std::filesystem::path only;
    for (const auto& e : std::filesystem::directory_iterator(autoMask)) {
      if (!only.empty()) return {};  // more than one
      only = e.path();
    }
    return only;
  }

  TempDir dir_;
  ScopedIntermediateDir keepIntermediate_;
  ScopedDebugDirectory keepDebug_{(dir_.path() / "before").wstring()};
  CScreenAreaDetector detector_;
  std::unique_ptr<FinishedMessages> messages_;
};

using ScreenAreaDetector_ClosedLoop = ScreenAreaDetectorUi;

// The same detector serves the three poses in turn, so from the second on this also shows that a
// finished detection can be started again. Each pose has its own message window, which keeps an
// earlier answer from being counted for a later one.
TEST_F(ScreenAreaDetector_ClosedLoop, findsTheSimulatedScreenOnThe182ndFrame) {
  for (const Pose& pose : kPoses) {
    SCOPED_TRACE(pose.name);
    const Homography map = ScreenToCamera(pose);
    const std::optional<Homography> back = map.Inverse();
    ASSERT_TRUE(back.has_value());
    FinishedMessages messages;
    ASSERT_EQ(detector_.StartDetect(messages.window()), 1);
    ClosedLoop loop(map);
    INewFrameEventSink& sink = detector_;
    EXPECT_EQ(FeedUntilFinished(sink, messages, 2 * kFramesToResult, std::ref(loop)),
              kFramesToResult);
    ASSERT_EQ(messages.got().size(), 1u);
    EXPECT_EQ(messages.got()[0].wParam, 0u);
    EXPECT_EQ(messages.got()[0].lParam, 1);
    const CImageFrameT<unsigned char>& mask = detector_.GetMaskFrame();
    ASSERT_EQ(mask.Width(), 640);
    ASSERT_EQ(mask.Height(), 480);
    int otherValues = 0;
    EXPECT_GE(MaskIoU(mask, *back, &otherValues), 0.98);
    EXPECT_EQ(otherValues, 0);
    EXPECT_TRUE(RunUntil([] { return ShownBoard() == nullptr; }));  // hidden at the end
  }
}

TEST_F(ScreenAreaDetector_ClosedLoop, findsTheScreenWithFramesFromAnotherThread) {
  const Homography map = ScreenToCamera(kPoses[1]);
  ASSERT_EQ(detector_.StartDetect(messages_->window()), 1);
  ClosedLoop loop(map);
  INewFrameEventSink* sink = detector_;
  std::atomic<bool> fed{false};
  // This thread only feeds frames; the test's main thread runs the Qt loop meanwhile, as the UI
  // thread would in use.
  std::thread capture([&] {
    CImageFrameT<unsigned short> frame;
    for (int n = 1; n <= kFramesToResult; ++n) {
      loop(n, frame);
      sink->OnNewFrame(frame);
    }
    fed = true;
  });
  // Waits for both conditions: the message alone could arrive while the capture thread is still
  // inside its last OnNewFrame.
  const bool answered = RunUntil([&] { return fed && !messages_->got().empty(); });
  // The join comes before the ASSERT, which returns from the test on failure; destroying a thread
  // that is still joinable would end the process.
  capture.join();
  ASSERT_TRUE(answered);
  ASSERT_EQ(messages_->got().size(), 1u);
  EXPECT_EQ(messages_->got()[0].lParam, 1);
  int otherValues = 0;
  EXPECT_GE(MaskIoU(detector_.GetMaskFrame(), *map.Inverse(), &otherValues), 0.98);
}

using ScreenAreaDetector_Frames = ScreenAreaDetectorUi;

TEST_F(ScreenAreaDetector_Frames, rampsOneStepEveryFiveFramesAndKeepsFrames91And181) {
  ASSERT_EQ(detector_.StartDetect(messages_->window()), 1);
  ASSERT_TRUE(RunUntil([] { return ShownBoard() != nullptr; }));
  EXPECT_EQ(ScreenCentreGrey(), 0);
  // One extra element lets the frame number serve as the index; -1 marks a frame that was never
  // looked at.
  std::vector<int> greys(kFramesToResult + 1, -1);
  // Each frame's luma is its number, so the kept images tell which frames
  // were kept.
  const int finishedAt = FeedUntilFinished(
      detector_, *messages_, 2 * kFramesToResult,
      [](int n, CImageFrameT<unsigned short>& frame) {
        // Numbers up to 255 fit the luma byte, so 91 and 181 come through unchanged. The cast
        // would wrap only on frames well past the expected finish.
        FillFrame(frame, 64, 48, static_cast<uint8_t>(n));
      },
      [&](int n) {
        if (n <= kFramesToResult) greys[n] = ScreenCentreGrey();
      });
  EXPECT_EQ(finishedAt, kFramesToResult);
  EXPECT_EQ(greys[1], 0);
  EXPECT_EQ(greys[5], 0);
  EXPECT_EQ(greys[6], 15);
  // Frame 182 is left out because it ends the detection, after which the board goes away.
  for (int n = 1; n < kFramesToResult; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(greys[n], ExpectedGrey(n));
  }
  ASSERT_EQ(messages_->got().size(), 1u);
  EXPECT_EQ(messages_->got()[0].lParam, 0);  // white (91) is darker than black (181)
  EXPECT_TRUE(RunUntil([] { return ShownBoard() == nullptr; }));

  const std::filesystem::path run = RunFolder();
  ASSERT_FALSE(run.empty());
  struct Kept {
    const char* name;
    int luma;
  } kept[] = {{"ScreenAutoDetectorWhite.bmp", 91}, {"ScreenAutoDetectorBlack.bmp", 181}};
  for (const Kept& k : kept) {
    SCOPED_TRACE(k.name);
    std::filesystem::path file;
    // File names carry a number in front, so the image is found by its ending; the underscore
    // before the name is part of the match.
    for (const auto& e : std::filesystem::directory_iterator(run))
      if (e.path().filename().string().ends_with(std::string("_") + k.name)) file = e.path();
    const auto bmp = ReadGreyBmp(file);
    ASSERT_EQ(bmp.width, 64);
    ASSERT_EQ(bmp.height, 48);
    EXPECT_EQ(std::count(bmp.pixels.begin(), bmp.pixels.end(), k.luma),
              static_cast<long>(bmp.pixels.size()));
  }
}

using ScreenAreaDetector_Escape = ScreenAreaDetectorUi;

TEST_F(ScreenAreaDetector_Escape, whileTheBoardIsShownCancelsWithZeroAndGoesIdle) {
  ASSERT_EQ(detector_.StartDetect(messages_->window()), 1);
  CImageFrameT<unsigned short> frame;
  FillFrame(frame, 64, 48, 100);
  INewFrameEventSink& sinkRef = detector_;
  // Thirty frames are far short of a result, so the message that follows can only come from the
  // Escape key.
  for (int n = 0; n < 30; ++n) sinkRef.OnNewFrame(frame);
  QWidget* board = nullptr;
  ASSERT_TRUE(RunUntil([&] { return (board = ShownBoard()) != nullptr; }));
  SendEscapeRelease(board);
  ASSERT_TRUE(RunUntil([&] { return !messages_->got().empty(); }));
  EXPECT_EQ(messages_->got()[0].wParam, 0u);
  EXPECT_EQ(messages_->got()[0].lParam, 0);
  EXPECT_EQ(ScreenAreaDetector().CurrentState(), CScreenAreaDetectorImpl::kDetectIdle);
  EXPECT_TRUE(RunUntil([] { return ShownBoard() == nullptr; }));
  // Idle: further frames neither paint nor finish anything.
  INewFrameEventSink* sink = detector_;
  // Twice the length of a detection: if cancelling had left it running, it would have finished
  // within these frames and posted a second message.
  for (int n = 0; n < 2 * kFramesToResult; ++n) sink->OnNewFrame(frame);
  FinishedMessages::Pump();
  EXPECT_EQ(messages_->got().size(), 1u);
  EXPECT_EQ(ScreenCentreGrey(), 0);
}

TEST_F(ScreenAreaDetector_Escape, whileTheBoardIsHiddenDoesNothing) {
  ASSERT_EQ(detector_.StartDetect(messages_->window()), 1);
  QWidget* board = nullptr;
  ASSERT_TRUE(RunUntil([&] { return (board = ShownBoard()) != nullptr; }));
  EXPECT_EQ(FeedUntilFinished(
                detector_, *messages_, 2 * kFramesToResult,
                [](int, CImageFrameT<unsigned short>& frame) { FillFrame(frame, 64, 48, 100); }),
            kFramesToResult);
  ASSERT_TRUE(RunUntil([&] { return !board->isVisible(); }));  // hidden, not destroyed
  SendEscapeRelease(board);
  // Gives a wrongly posted second message several chances to be delivered before the count is
  // checked.
  for (int i = 0; i < 20; ++i) FinishedMessages::Pump();
  EXPECT_EQ(messages_->got().size(), 1u);
  EXPECT_EQ(ScreenAreaDetector().CurrentState(), CScreenAreaDetectorImpl::kDetectIdle);
}

using ScreenAreaDetector_End = ScreenAreaDetectorUi;

TEST_F(ScreenAreaDetector_End, duringTheRampPostsNothingAndKeepsTheMask) {
  // A finished detection first, so that there is a mask to keep.
  ASSERT_EQ(detector_.StartDetect(messages_->window()), 1);
  ASSERT_EQ(FeedUntilFinished(detector_, *messages_, 2 * kFramesToResult, LitRectangleScene),
            kFramesToResult);
  ASSERT_EQ(messages_->got()[0].lParam, 1);
  ASSERT_EQ(LitRectMismatches(detector_.GetMaskFrame()), 0);

  // A second window keeps the messages of the interrupted detection apart from the one already
  // received.
  FinishedMessages later;
  ASSERT_EQ(detector_.StartDetect(later.window()), 1);
  const auto blank = [](int, CImageFrameT<unsigned short>& frame) {
    FillFrame(frame, kSceneWidth, kSceneHeight, 20);
  };
  EXPECT_EQ(FeedUntilFinished(detector_, later, 50, blank), 0);
  // Frame 50 is step 49 / 5 = 9, a grey of 135, so End really does strike in the middle of the
  // ramp.
  EXPECT_EQ(ScreenCentreGrey(), ExpectedGrey(50));
  EXPECT_EQ(detector_.End(), 1);
  EXPECT_EQ(ScreenAreaDetector().CurrentState(), CScreenAreaDetectorImpl::kDetectIdle);
  EXPECT_EQ(ScreenCentreGrey(), 0);  // the board is gone
  EXPECT_EQ(FeedUntilFinished(detector_, later, 2 * kFramesToResult, blank), 0);
  for (int i = 0; i < 20; ++i) FinishedMessages::Pump();
  EXPECT_TRUE(later.got().empty());
  EXPECT_EQ(LitRectMismatches(detector_.GetMaskFrame()), 0);
}

using ScreenAreaDetector_Run = ScreenAreaDetectorUi;

TEST_F(ScreenAreaDetector_Run, writesItsDebugImagesInANewRunFolder) {
  const std::string startedAt = LocalStamp();
  // Read before the detection starts: its four images are expected to take this number and the
  // three after it, in the order listed below.
  const int first = NextDebugImageNumber();
  ASSERT_EQ(detector_.StartDetect(messages_->window()), 1);
  ClosedLoop loop(ScreenToCamera(kPoses[2]));
  ASSERT_EQ(FeedUntilFinished(detector_, *messages_, 2 * kFramesToResult, std::ref(loop)),
            kFramesToResult);
  const std::string endedAt = LocalStamp();

  const std::filesystem::path run = RunFolder();
  ASSERT_FALSE(run.empty()) << "one folder under AutoMask";
  const std::string name = run.filename().string();
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{4}_\d{2}_\d{2}_\d{2}_\d{2}_\d{2})"))) << name;
  EXPECT_TRUE(name >= startedAt && name <= endedAt) << name;
  EXPECT_EQ(std::filesystem::path(GetCurrentDebugDirectory()), run);

  const char* const order[] = {"ScreenAutoDetectorWhite.bmp", "ScreenAutoDetectorBlack.bmp",
                               "ScreenAutoDetectorMask.bmp", "ScreenAutoDetectorMaskFrame.bmp"};
  int files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(run)) ++files;
  EXPECT_EQ(files, 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(order[i]);
    // Widening char by char is enough because the names are plain ASCII.
    const std::wstring wide(order[i], order[i] + std::char_traits<char>::length(order[i]));
    EXPECT_TRUE(std::filesystem::exists(run / DebugFileName(first + i, wide.c_str())));
  }
  // The saved mask frame is the mask handed out; the kept white frame shows
  // the lit screen brighter than the black one.
  const auto maskFrame =
      ReadGreyBmp(run / DebugFileName(first + 3, L"ScreenAutoDetectorMaskFrame.bmp"));
  const CImageFrameT<unsigned char>& mask = detector_.GetMaskFrame();
  ASSERT_EQ(maskFrame.width, mask.Width());
  ASSERT_EQ(maskFrame.height, mask.Height());
  EXPECT_TRUE(std::equal(maskFrame.pixels.begin(), maskFrame.pixels.end(), mask.Data()));
  const auto white = ReadGreyBmp(run / DebugFileName(first, L"ScreenAutoDetectorWhite.bmp"));
  const auto black = ReadGreyBmp(run / DebugFileName(first + 1, L"ScreenAutoDetectorBlack.bmp"));
  ASSERT_EQ(white.pixels.size(), black.pixels.size());
  ASSERT_FALSE(white.pixels.empty());
  // Half the pixel count is the start of the middle row, and half the width moves to its centre:
  // for 640 x 480 that is 153,600 + 320, row 240 and column 320.
  const size_t centre = white.pixels.size() / 2 + static_cast<size_t>(white.width / 2);
  EXPECT_GT(white.pixels[centre], black.pixels[centre] + 100);
}

// Without a widget application there is no board to paint, yet the frames
// drive the detection to its message as before.
TEST(ScreenAreaDetector_NoApplication, stillDetectsFromTheFramesAlone) {
  // The other tests leave an application alive until the process ends, so this one needs a process
  // of its own. The function returns a text for the first thing that went wrong and an empty one
  // when nothing did.
  EXPECT_IN_FRESH_PROCESS([]() -> std::string {
    if (QCoreApplication::instance() != nullptr) return "an application exists";
    TempDir dir;
    ALGOAPI_SetIntermediateDir(dir.path().wstring().c_str());
    FinishedMessages messages;
    CScreenAreaDetector detector;
    if (detector.StartDetect(messages.window()) != 1) return "StartDetect did not return 1";
    const int at = FeedUntilFinished(detector, messages, 2 * kFramesToResult, LitRectangleScene);
    if (at != kFramesToResult) return "finished on frame " + std::to_string(at);
    if (messages.got().size() != 1 || messages.got()[0].lParam != 1) return "not found";
    const CImageFrameT<unsigned char>& mask = detector.GetMaskFrame();
    const int wrong = LitRectMismatches(mask);
    detector.End();
    if (wrong != 0) return std::to_string(wrong) + " mask pixels wrong";
    if (!std::filesystem::is_directory(dir.path() / "AutoMask")) return "no run folder";
    return "";
  });
}

}  // namespace
