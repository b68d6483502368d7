#include "MainMenus.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace lumeno::window {

namespace {

constexpr const char* kBrushSizeNames[kBrushSizes] = {"1X", "1.5X", "3X", "4X"};

QAction* MakeItem(QMenu* menu, const QString& text, int command, const CommandSink& sink) {
  QAction* action = menu->addAction(text);
  action->setData(command);
  QObject::connect(action, &QAction::triggered, menu, [sink, command] { sink(command); });
  return action;
}

}  // namespace

CMainMenus::CMainMenus(QMenuBar* bar, const SystemMenuItems& systemItems, CommandSink sink,
                       QWidget* menuOwner)
    : sink_(std::move(sink)) {
  const auto addBarMenu = [&](const QString& title) {
    QMenu* menu = bar->addMenu(title);
    barMenus_.push_back(menu);
    return menu;
  };
  FillOperation(addBarMenu(QStringLiteral("Operation")));
  FillVideo(addBarMenu(QStringLiteral("Video")));
  maskMenu_ = addBarMenu(QStringLiteral("Mask Bitmap Edit"));
  FillMask(maskMenu_, QStringLiteral("End Edit"));
  QMenu* help = addBarMenu(QStringLiteral("Help"));
  Add(help, QStringLiteral("Language Options..."), kCmdLanguageOptions);
  Add(help, QStringLiteral("About..."), kCmdAbout);
  if (systemItems.Any()) FillSystem(addBarMenu(QStringLiteral("Debug")), systemItems);

  contextMenu_ = new QMenu(menuOwner);
  for (QAction* action : maskMenu_->actions()) {
    if (action->data().toInt() == kCmdEndMaskEdit) continue;
    contextMenu_->addAction(action);
  }
  MakeItem(contextMenu_, QStringLiteral("End Screen Mask Area Edit"), kCmdEndMaskEdit, sink_);
}

CMainMenus::~CMainMenus() = default;

QAction* CMainMenus::Item(int command) const {
  const auto found = items_.find(command);
  return found == items_.end() ? nullptr : found->second;
}

QAction* CMainMenus::Add(QMenu* menu, const QString& text, int command, bool checkable) {
  QAction* action = MakeItem(menu, text, command, sink_);
  action->setCheckable(checkable);
  items_[command] = action;
  return action;
}

void CMainMenus::FillOperation(QMenu* menu) {
  Add(menu, QStringLiteral("Run"), kCmdRun);
  Add(menu, QStringLiteral("Stop"), kCmdStop);
  menu->addSeparator();
  Add(menu, QStringLiteral("Parameter Settings..."), kCmdParameterSettings);
  QMenu* manual = menu->addMenu(QStringLiteral("Manual Calibration"));
  Add(manual, QStringLiteral("25 Point"), kCmdManualCalibration25);
  Add(manual, QStringLiteral("36 Point"), kCmdManualCalibration36);
  Add(menu, QStringLiteral("Semi-automatic Calibration(Ctrl + Shift + C)"),
      kCmdSemiAutoCalibration);
  Add(menu, QStringLiteral("Automatic Calibration"), kCmdAutoCalibration);
  menu->addSeparator();
  Add(menu, QStringLiteral("Disable Lumeno Control(Ctrl + Shift + P)"), kCmdTogglePenControl, true);
  menu->addSeparator();
  Add(menu, QStringLiteral("Exit"), kCmdExit);
}

void CMainMenus::FillVideo(QMenu* menu) {
  Add(menu, QStringLiteral("Show Status..."), kCmdShowStatus);
  menu->addSeparator();
  Add(menu, QStringLiteral("1.Tuning Webcam Image Mode"), kCmdTuningWebcamMode, true);
  Add(menu, QStringLiteral("2.Tuning Laser Transmitter Image Mode"), kCmdTuningLaserMode, true);
  Add(menu, QStringLiteral("3.Normal Usage Image Mode"), kCmdNormalUsageMode, true);
}

void CMainMenus::FillMask(QMenu* menu, const QString& endEditText) {
  Add(menu, QStringLiteral("Specify the Screen Area"), kCmdSpecifyScreenArea);
  QMenu* add = menu->addMenu(QStringLiteral("Add Mask Area"));
  QMenu* erase = menu->addMenu(QStringLiteral("Erase Mask Area"));
  for (int k = 0; k < kBrushSizes; ++k) {
    Add(add, QString::fromLatin1(kBrushSizeNames[k]), kCmdAddBrushFirst + k);
    Add(erase, QString::fromLatin1(kBrushSizeNames[k]), kCmdEraseBrushFirst + k);
  }
  Add(menu, QStringLiteral("Clear the Whole Mask Area"), kCmdClearMask);
  menu->addSeparator();
  Add(menu, QStringLiteral("Undo"), kCmdUndo);
  Add(menu, QStringLiteral("Redo"), kCmdRedo);
  menu->addSeparator();
  Add(menu, QStringLiteral("Auto Mask Clutter(Ctrl + Shift + A)"), kCmdAutoMaskClutter);
  menu->addSeparator();
  Add(menu, endEditText, kCmdEndMaskEdit);
}

void CMainMenus::FillSystem(QMenu* menu, const SystemMenuItems& items) {
  if (!items.aboutText.isEmpty()) Add(menu, items.aboutText, kSysAbout);
  if (items.checkCalibrateProcess)
    Add(menu, QStringLiteral("Check Auto Calibrate Process..."), kSysCheckCalibrateProcess);
  if (!items.debugMode) return;
  menu->addSeparator();
  Add(menu, QStringLiteral("Start Record"), kSysRecord);
  Add(menu, QStringLiteral("Read From AVI File...."), kSysReadAvi);
  Add(menu, QStringLiteral("Test Brightness Auto Control "), kSysBrightnessTest);
  Add(menu, QStringLiteral("View Auto Calibrate Pattern "), kSysViewPattern);
}

QMenu* CMainMenus::MakeTrayMenu(QWidget* parent, bool autoRunChecked, const CommandSink& sink) {
  auto* menu = new QMenu(parent);
  MakeItem(menu, QStringLiteral("Show Main Window"), kCmdTrayShowMainWindow, sink);
  MakeItem(menu, QStringLiteral("Auto Calibration"), kCmdTrayAutoCalibration, sink);
  QAction* autoRun =
      MakeItem(menu, QStringLiteral("Auto Run At System Startup"), kCmdTrayAutoRun, sink);
  autoRun->setCheckable(true);
  autoRun->setChecked(autoRunChecked);
  menu->addSeparator();
  MakeItem(menu, QStringLiteral("Exit"), kCmdTrayExit, sink);
  return menu;
}

}  // namespace lumeno::window
