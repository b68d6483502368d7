// The main window in this process, on Qt's offscreen platform, with the
// virtual camera: its menus' enabling and check marks follow the program's
// state, and its messages drive the pen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QMenu>
#include <QTimer>
#include <filesystem>

#include "AppDirectories.h"
#include "FakeMountTable.h"
#include "HangGuard.h"
#include "LangSelectDlg.h"
#include "LumenoDlg.h"
#include "PenInput.h"
#include "ProgramMessages.h"
#include "QtEventLoop.h"
#include "ResourceModule.h"
#include "ScopedCurrentDirectory.h"
#include "SettingsStore.h"
#include "StringMap.h"
#include "Switches.h"
#include "TempDir.h"
#include "TextFiles.h"
#include "WindowTestKit.h"
#include "platform/input.h"
#include "platform/messagebox.h"
#include "platform/ui.h"

namespace lumeno::test {
namespace {

namespace fs = std::filesystem;
using window::CLumenoDlg;

// Opens a real main window for each test, drives it with window messages and reads the results
// back from its menus, its status window and the program's global state.
class MainWindowTest : public WindowTestBase {
 protected:
  // Builds and initialises a window the caller owns. Settings text goes to Settings.ini before the
  // dialog is constructed, so the file is in place for anything read during startup; an empty
  // string writes nothing.
  std::unique_ptr<CLumenoDlg> OpenWindow(const std::string& settings = {},
                                         const std::string& cameraList = {}) {
    if (!settings.empty()) WriteFileBytes(dir_.path() / "Settings.ini", Bytes(settings));
    window::MainWindowSetup setup;
    // The two camera sources exclude each other: without a list path the virtual camera is on, and
    // passing a path turns it off.
    setup.options.virtualCamera = cameraList.empty();
    setup.options.cameraList = cameraList;
    setup.options.fitCalibration = true;
    // The autorun start keeps the window hidden, which the startup check test relies on.
    setup.startedByAutorun = true;
    setup.resources = &resources_;
    auto dialog = std::make_unique<CLumenoDlg>(std::move(setup));
    // Called directly, since no dialog loop runs here. Tests assert that the capture is running as
    // soon as this helper returns.
    dialog->OnInitDialog();
    return dialog;
  }
  // What a person sees when the menu of command opens.
  static QAction* Opened(const CLumenoDlg& dialog, int command) {
    // No menu really opens, so the signal is emitted by hand for every menu of the bar; enabling
    // and check marks are up to date only after it. The result is null when the command has no
    // item, and has to be fetched again after each change of state.
    for (QMenu* menu : dialog.Menus().BarMenus()) emit menu->aboutToShow();
    return dialog.Menus().Item(command);
  }
};

TEST_F(MainWindowTest, disableControlIsCheckedExactlyWhilePenControlIsOff) {
  auto dialog = OpenWindow();
  ASSERT_TRUE(dialog->CaptureRunning());
  // Pins the starting state: the rounds then see pen control on, off, on, and the item unchecked,
  // checked, unchecked. Rounds 0 and 2 toggle by menu command, round 1 by hot key.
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
  // Enabling is separate from the check mark: stopping the capture greys the item whatever pen
  // control is.
  SendMessage(dialog->Handle(), WM_COMMAND, window::kCmdStop, 0);
  EXPECT_FALSE(Opened(*dialog, window::kCmdTogglePenControl)->isEnabled());
}

TEST_F(MainWindowTest, recordingItemsAreGreyedWhileStoppedInDebugMode) {
  // The recording items exist only with this setting, so the null check below comes before their
  // state is read.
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
  // Stop and Run swap: once stopped, only Run can be chosen.
  EXPECT_FALSE(Opened(*dialog, window::kCmdStop)->isEnabled());
  EXPECT_TRUE(Opened(*dialog, window::kCmdRun)->isEnabled());
}

TEST_F(MainWindowTest, withoutDebugModeThereAreNoRecordingItems) {
  auto dialog = OpenWindow();
  // Null means the item is absent from the menus, not merely greyed.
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
  // Each command must check its own item and clear the other two. Normal usage comes last, so pen
  // control has to come back on after the tuning modes turned it off.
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
  // Sent after the mode was seen off, so a true result cannot be left over from the start.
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
  // Posted rather than sent, so it is handled only once RunUntil lets the event loop run.
  PostMessage(dialog->Handle(), kMsgCaptureFailed, 0, 0);
  ASSERT_TRUE(RunUntil([&] { return !dialog->CaptureRunning(); }));
  // The first camera stays listed; the added line is what counts as an arrival.
  ASSERT_TRUE(WriteFileBytes(list, Bytes("first\nsecond\n")));
  EXPECT_TRUE(RunUntil([&] { return dialog->CaptureRunning(); }));
}

TEST_F(MainWindowTest, theStatusWindowShowsTheRatesWhileVisibleAndZeroAfterAStop) {
  auto dialog = OpenWindow();
  // The recent rate travels in the first parameter and the average in the second.
  const auto report = [&](float recent, float average) {
    SendMessage(dialog->Handle(), kMsgFrameRates, FrameRateParam(recent), FrameRateParam(average));
  };
  report(12.5f, 13.5f);
  EXPECT_EQ(dialog->Status().AverageText(), "0.0");  // hidden: not updated
  SendMessage(dialog->Handle(), WM_COMMAND, window::kCmdShowStatus, 0);
  ASSERT_TRUE(dialog->Status().isVisible());
  // The average is shown with one decimal and the recent rate with two: 30.04 gives "30.0", 29.876
  // gives "29.88".
  report(29.876f, 30.04f);
  EXPECT_EQ(dialog->Status().AverageText(), "30.0");
  EXPECT_EQ(dialog->Status().RecentText(), "29.88");
  report(5.0f, 7.21f);
  EXPECT_EQ(dialog->Status().AverageText(), "7.2");
  EXPECT_EQ(dialog->Status().RecentText(), "5.00");
  // Stopping must zero both texts by itself, as no further report is sent.
  SendMessage(dialog->Handle(), WM_COMMAND, window::kCmdStop, 0);
  EXPECT_EQ(dialog->Status().AverageText(), "0.0");
  EXPECT_EQ(dialog->Status().RecentText(), "0.00");
}

// The language dialog, answered as a person would once it is open.
TEST_F(MainWindowTest, theLanguageChoiceIsStoredWhateverTheButtonAndAChangeIsAnnounced) {
  struct Case {
    const char* what;
    int pick;  // row to select, -1 none
    bool ok;
    uint32_t stored;
    bool announced;
  };
  // Row 2 is the current language 0x0409 and row 1 is 0x0404. The third case leaves 0x0404 stored,
  // so the fourth passes only if 0x0409 is written again even without a selection.
  const Case cases[] = {
      {"cancel after picking another", 1, false, 0x0409, false},
      {"ok on the same", 2, true, 0x0409, false},
      {"ok on another", 1, true, 0x0404, true},
      {"ok without a selection", -1, true, 0x0409, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each case, so Records() counts only the boxes of that case.
    platform::MessageBoxResponder answers;
    // Queued before the dialog opens, because RunLanguageDialog blocks until it is closed; the
    // timer fires inside the dialog's own event loop.
    QTimer::singleShot(0, [&] {
      auto* language = dynamic_cast<window::CLangSelectDlg*>(QApplication::activeModalWidget());
      ASSERT_NE(language, nullptr);
      EXPECT_EQ(language->List()->count(), 5);
      EXPECT_EQ(language->List()->currentRow(), 2);  // English(US), the current one
      if (c.pick < 0)
        language->List()->clearSelection();
      else
        language->List()->setCurrentRow(c.pick);
      c.ok ? language->accept() : language->reject();
    });
    EXPECT_EQ(window::RunLanguageDialog(0x0409, nullptr, nullptr), c.stored);
    EXPECT_EQ(ReadLocaleIdentifier(0), c.stored);
    const std::vector<platform::MessageBoxRecord> boxes = answers.Records();
    ASSERT_EQ(boxes.size(), c.announced ? 1u : 0u);
    if (c.announced) {
      EXPECT_EQ(boxes[0].text, "The Modification Will Take Effect In Next Time Startup.");
      EXPECT_EQ(boxes[0].caption, "Prompt Information");
      // Only the icon bits are compared; the button flags are left out.
      EXPECT_EQ(boxes[0].type & MB_ICONMASK, MB_ICONINFORMATION);
    }
  }
}

}  // namespace
}  // namespace lumeno::test

int main(int argc, char** argv) {
  // Listing the tests happens without the test's environment.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt picks its platform plugin in this constructor, so the variable must be set first. The
  // object has to exist before any test creates a widget and outlive them all.
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
