// The program's menus: the main window's menu bar (1003), the preview's
// context menu (1004), the tray menu (1002) and the debugging menu that
// stands in for the system-menu items. Every item carries its command
// number as its data; choosing it hands that number to the command sink.
#pragma once

#include <QString>
#include <functional>
#include <map>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace lumeno::window {

// Command numbers of the items and of the commands without one.
enum Command : int {
  kCmdRun = 32744,
  kCmdStop = 32745,
  kCmdParameterSettings = 32743,
  kCmdManualCalibration25 = 32852,
  kCmdManualCalibration36 = 32853,
  kCmdManualCalibrationStored = 32746,
  kCmdSemiAutoCalibration = 32784,
  kCmdAutoCalibration = 32753,
  kCmdTrayAutoCalibration = 32735,
  kCmdAutoCalibrationPattern4 = 32764,
  kCmdAutoCalibrationPattern6 = 32765,
  kCmdAutoCalibrationPattern8 = 32766,
  kCmdTogglePenControl = 32748,
  kCmdExit = 32741,
  kCmdTrayExit = 32734,
  kCmdTrayShowMainWindow = 32733,
  kCmdTrayAutoRun = 32756,
  kCmdShowStatus = 32747,
  kCmdTuningWebcamMode = 32845,
  kCmdTuningLaserMode = 32851,
  kCmdNormalUsageMode = 32846,
  kCmdGainTuning = 32849,
  kCmdGainOperating = 32850,
  kCmdCameraPropertyPages = 32750,
  kCmdSpecifyScreenArea = 32767,
  kCmdClearMask = 32758,
  kCmdAutoMaskClutter = 32778,
  kCmdAddBrushFirst = 32768,    // 1X, 1.5X, 3X, 4X
  kCmdEraseBrushFirst = 32772,  // 1X, 1.5X, 3X, 4X
  kCmdUndo = 32776,
  kCmdRedo = 32777,
  kCmdEndMaskEdit = 32757,
  kCmdSpotSettingLive = 32779,
  kCmdSpotSettingAvi = 32780,
  kCmdSpotSettingManual = 32781,
  kCmdLanguageOptions = 32751,
  kCmdAbout = 32742,
  // The system-menu items.
  kSysAbout = 16,
  kSysCheckCalibrateProcess = 32,
  kSysRecord = 33,
  kSysReadAvi = 34,
  kSysBrightnessTest = 35,
  kSysViewPattern = 36,
};

inline constexpr int kBrushSizes = 4;
// The brush bitmaps of the add items, then of the erase items.
inline constexpr int kFirstBrushBitmap = 1005;

using CommandSink = std::function<void(int command)>;

// Which items of the debugging menu exist: the About item when the string
// table has string 400, "Check Auto Calibrate Process..." with
// "CheckCalibrateProcess", the rest with "DebugMode".
struct SystemMenuItems {
  QString aboutText;  // empty: no About item
  bool checkCalibrateProcess = false;
  bool debugMode = false;
  bool Any() const { return !aboutText.isEmpty() || checkCalibrateProcess || debugMode; }
};

class CMainMenus {
 public:
  // Fills bar with Operation, Video, Mask Bitmap Edit, Help and, when any
  // of its items exists, the debugging menu; makes the context menu.
  CMainMenus(QMenuBar* bar, const SystemMenuItems& systemItems, CommandSink sink,
             QWidget* menuOwner);
  ~CMainMenus();
  CMainMenus(const CMainMenus&) = delete;
  CMainMenus& operator=(const CMainMenus&) = delete;

  // The item of a command in the menu bar or the debugging menu; null when
  // there is none.
  QAction* Item(int command) const;
  // The menus of the bar, to refresh when one opens.
  const std::vector<QMenu*>& BarMenus() const { return barMenus_; }
  QMenu* ContextMenu() const { return contextMenu_; }
  QMenu* MaskMenu() const { return maskMenu_; }

  // The tray menu (1002): "Show Main Window", "Auto Calibration", "Auto Run
  // At System Startup" (checked as autoRunChecked), "Exit". Made anew each
  // time; the caller owns it.
  static QMenu* MakeTrayMenu(QWidget* parent, bool autoRunChecked, const CommandSink& sink);

 private:
  QAction* Add(QMenu* menu, const QString& text, int command, bool checkable = false);
  void FillOperation(QMenu* menu);
  void FillVideo(QMenu* menu);
  void FillMask(QMenu* menu, const QString& endEditText);
  void FillSystem(QMenu* menu, const SystemMenuItems& items);

  CommandSink sink_;
  std::map<int, QAction*> items_;
  std::vector<QMenu*> barMenus_;
  QMenu* contextMenu_ = nullptr;
  QMenu* maskMenu_ = nullptr;
};

}  // namespace lumeno::window
