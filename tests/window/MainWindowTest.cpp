// The main window in this process, on Qt's offscreen platform, with the
// virtual camera: its menus' enabling and check marks follow the program's
// state, and its messages drive the pen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <filesystem>

#include "AppDirectories.h"
#include "FakeMountTable.h"
#include "HangGuard.h"
#include "LumenoDlg.h"
#include "PenInput.h"
#include "ProgramMessages.h"
#include "QtEventLoop.h"
#include "ResourceModule.h"
#include "ScopedCurrentDirectory.h"
#include "StringMap.h"
#include "Switches.h"
#include "TempDir.h"
#include "TextFiles.h"
#include "platform/input.h"
#include "platform/messagebox.h"
#include "platform/ui.h"

namespace lumeno::test {
namespace {

namespace fs = std::filesystem;
using window::CLumenoDlg;

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(
        app::SetUpAppDirectories(dir_.path().string(), dir_.path().string(), FakeMountTable()));
    ASSERT_TRUE(app::LoadStringMap(resources_));
    previousInput_ = platform::InstallInputBackend(&input_);
  }
  void TearDown() override {
    platform::InstallInputBackend(previousInput_);
    app::ResetAppDirectories();
  }

  std::unique_ptr<CLumenoDlg> OpenWindow(const std::string& settings = {},
                                         const std::string& cameraList = {}) {
    if (!settings.empty()) WriteFileBytes(dir_.path() / "Settings.ini", Bytes(settings));
    window::MainWindowSetup setup;
    setup.options.virtualCamera = cameraList.empty();
    setup.options.cameraList = cameraList;
    setup.options.fitCalibration = true;
    setup.startedByAutorun = true;
    setup.resources = &resources_;
    auto dialog = std::make_unique<CLumenoDlg>(std::move(setup));
    dialog->OnInitDialog();
    return dialog;
  }
  // What a person sees when the menu of command opens.
  static QAction* Opened(const CLumenoDlg& dialog, int command) {
    for (QMenu* menu : dialog.Menus().BarMenus()) emit menu->aboutToShow();
    return dialog.Menus().Item(command);
  }

  TempDir dir_;
  ScopedCurrentDirectory here_{dir_.path()};
  app::ResourceModule resources_;
  platform::MessageBoxResponder boxes_;
  platform::InputRecorder input_;
  platform::InputBackend* previousInput_ = nullptr;
};

TEST_F(MainWindowTest, disableControlIsCheckedExactlyWhilePenControlIsOff) {
  auto dialog = OpenWindow();
  ASSERT_TRUE(dialog->CaptureRunning());
  ASSERT_NE(PenControlEnabled.load(), 0);
  for (int round = 0; round < 3; ++round) {
    QAction* item = Opened(*dialog, window::kCmdTogglePenControl);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isEnabled());
    EXPECT_EQ(item->isChecked(), PenControlEnabled.load() == 0);
    // Both ways of toggling: the menu's command and the background keys.
    if (round % 2 == 0)
      SendMessage(dialog->Handle(), WM_COMMAND, window::kCmdTogglePenControl, 0);
    else
      SendMessage(dialog->Handle(), WM_HOTKEY, window::kHotKeyPenControl, 0);
  }
  SendMessage(dialog->Handle(), WM_COMMAND, window::kCmdStop, 0);
  EXPECT_FALSE(Opened(*dialog, window::kCmdTogglePenControl)->isEnabled());
}

TEST_F(MainWindowTest, recordingItemsAreGreyedWhileStoppedInDebugMode) {
  auto dialog = OpenWindow("[Debug]\nDebugMode=Yes\n");
  for (int command : {window::kSysRecord, window::kSysReadAvi}) {
    SCOPED_TRACE(command);
    ASSERT_NE(Opened(*dialog, command), nullptr);
    EXPECT_TRUE(Opened(*dialog, command)->isEnabled());
  }
  SendMessage(dialog->Handle(), WM_COMMAND, window::kCmdStop, 0);
  EXPECT_FALSE(dialog->CaptureRunning());
  EXPECT_FALSE(Opened(*dialog, window::kSysRecord)->isEnabled());
  EXPECT_FALSE(Opened(*dialog, window::kSysReadAvi)->isEnabled());
  EXPECT_FALSE(Opened(*dialog, window::kCmdStop)->isEnabled());
  EXPECT_TRUE(Opened(*dialog, window::kCmdRun)->isEnabled());
}

TEST_F(MainWindowTest, withoutDebugModeThereAreNoRecordingItems) {
  auto dialog = OpenWindow();
  EXPECT_EQ(Opened(*dialog, window::kSysRecord), nullptr);
  EXPECT_EQ(Opened(*dialog, window::kSysReadAvi), nullptr);
  // String 400 of the built-in table gives the About item.
  EXPECT_NE(Opened(*dialog, window::kSysAbout), nullptr);
}

TEST_F(MainWindowTest, imageModesCarryTheirCheckMarks) {
  auto dialog = OpenWindow();
  struct Case {
    int command;
    int checked;
  };
  const Case cases[] = {{window::kCmdTuningWebcamMode, window::kCmdTuningWebcamMode},
                        {window::kCmdTuningLaserMode, window::kCmdTuningLaserMode},
                        {window::kCmdNormalUsageMode, window::kCmdNormalUsageMode}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    SendMessage(dialog->Handle(), WM_COMMAND, c.command, 0);
    for (int item :
         {window::kCmdTuningWebcamMode, window::kCmdTuningLaserMode, window::kCmdNormalUsageMode})
      EXPECT_EQ(Opened(*dialog, item)->isChecked(), item == c.checked) << item;
    EXPECT_EQ(PenControlEnabled.load() != 0, c.command == window::kCmdNormalUsageMode);
  }
}

TEST_F(MainWindowTest, theClickModeKeysSetTheClickMode) {
  auto dialog = OpenWindow();
  SendMessage(dialog->Handle(), WM_HOTKEY, window::kHotKeyClickModeOff, 0);
  EXPECT_FALSE(tracking::PenInput().ClickMode());
  SendMessage(dialog->Handle(), WM_HOTKEY, window::kHotKeyClickModeOn, 0);
  EXPECT_TRUE(tracking::PenInput().ClickMode());
}

TEST_F(MainWindowTest, startedByAutorunTheWindowStaysHiddenAfterTheStartupCheck) {
  auto dialog = OpenWindow();
  SendMessage(dialog->Handle(), kMsgStartupCheckDone, 0, 0);
  EXPECT_FALSE(dialog->MayShow());
  EXPECT_FALSE(dialog->isVisible());
}

// A pipeline that fails is a camera gone: the capture stops, and the next
// camera to arrive starts it again.
TEST_F(MainWindowTest, aFailedPipelineStopsTheCaptureUntilACameraArrives) {
  const fs::path list = dir_.path() / "cameras.txt";
  ASSERT_TRUE(WriteFileBytes(list, Bytes("first\n")));
  auto dialog = OpenWindow({}, list.string());
  ASSERT_TRUE(dialog->CaptureRunning());
  PostMessage(dialog->Handle(), kMsgCaptureFailed, 0, 0);
  ASSERT_TRUE(RunUntil([&] { return !dialog->CaptureRunning(); }));
  ASSERT_TRUE(WriteFileBytes(list, Bytes("first\nsecond\n")));
  EXPECT_TRUE(RunUntil([&] { return dialog->CaptureRunning(); }));
}

}  // namespace
}  // namespace lumeno::test

int main(int argc, char** argv) {
  // Listing the tests happens without the test's environment.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
