// The main window: hidden in the tray for most of its life, it owns the
// capture, switches the camera between its image modes, routes spots to the
// calibration windows and carries the menus, the hot keys and the tray
// commands. Its window procedure (a platform window handle) receives every
// message the program's parts post to it; the Qt side forwards menu
// commands, tray clicks, screen changes and the end of the session to the
// same procedure.
#pragma once

#include <QDialog>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>
#include <string>

#include "AppSettings.h"
#include "CameraCatalog.h"
#include "CameraHotplugMonitor.h"
#include "CameraListFile.h"
#include "CaptureSession.h"
#include "MainMenus.h"
#include "MaskEditor.h"
#include "PlayWnd.h"
#include "ProgramOptions.h"
#include "ResourceModule.h"
#include "StatusDlg.h"
#include "platform/messages.h"

class QMenu;
class QSystemTrayIcon;

namespace lumeno::window {

enum ImageMode : int {
  kImageModeNormal = 0,
  kImageModeTuningWebcam = 1,
  kImageModeTuningLaser = 2,
  kImageModeAutoCalibration = 3,
  kImageModeAutoMasking = 4,
};

// The hot keys' ids: the two click-mode keys, then the background
// combinations of pen control, automatic masking and semi-automatic
// calibration.
enum HotKeyId : int {
  kHotKeyClickModeOn = 1,   // Ctrl+8
  kHotKeyClickModeOff = 2,  // Ctrl+9
  kHotKeyPenControl = 16,   // Ctrl+Shift or Ctrl+Alt with P or S
  kHotKeyAutoMask = 32,     // ... with A
  kHotKeySemiAuto = 48,     // ... with C
};

struct MainWindowSetup {
  ProgramOptions options;
  bool startedByAutorun = false;
  const app::ResourceModule* resources = nullptr;  // the module in use
  std::string programDirectory;
};

class CLumenoDlg final : public QDialog {
 public:
  explicit CLumenoDlg(MainWindowSetup setup);
  ~CLumenoDlg() override;

  // Initialises (settings, camera list, notifications, hot keys, capture
  // start, tray) and runs the program's event loop until the window ends.
  // Returns the loop's exit code.
  int DoModal();
  // The initialisation DoModal runs before the loop (tests run it alone).
  void OnInitDialog();
  const CMainMenus& Menus() const { return *menus_; }
  const CStatusDlg& Status() const { return *status_; }
  const CMaskEditor& MaskEditor() const { return maskEditor_; }
  CPlayWnd& Preview() { return *preview_; }
  // The running tracker, null while stopped.
  tracking::CSpotTracker* Tracker() { return capture_.Tracker(); }
  bool CaptureRunning() const { return capture_.Running(); }
  bool MayShow() const { return mayShow_; }

  HWND Handle() const { return hwnd_; }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

  // Visibility rules: while showing is not allowed, nothing shows the window.
  void setVisible(bool visible) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // The preview's context menu (1004): the preview lets the click through.
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // Start-up.
  void BuildMenus();
  void CreateTrayIcon();
  void WatchSessionEnd();
  void WatchScreens();
  void RegisterKeys();
  void UnregisterKeys();
  void FitCalibrationToVirtualCamera();
  void AttachBrushBitmaps();

  // Commands and messages.
  void OnCommand(int command);
  void OnTrayCallback(LPARAM mouseMessage);
  void OnDeviceChange();
  void OnHotKey(int id);
  void OnStartupCheckDone();
  void OnStartupClutter();
  void OnQueryEndSession();
  void OnClose();
  void RefreshMenus();
  void TogglePenControl();
  void ToggleRecording();
  void ReadFromAviFile();
  void ToggleAutoRun();
  bool AutoRunEntryExists() const;
  void ChooseLanguage();
  // Mask editing in the preview.
  void OnMaskCommand(int command);
  void EndMaskEdit();
  void UpdateEditCursor();
  QPoint PreviewPoint(const QPoint& inDialog) const;

  // Capture and image modes.
  bool StartCapture();
  void StopCapture();
  void EnterStartImageMode();
  void ReturnToNormalUsage();
  void EnterImageMode(int mode);
  void ApplyTrackerSettings(tracking::CSpotTracker& tracker);
  void SetGainCode(bool operating);
  void ApplyTouchType(int32_t touchType);

  // Visibility and tray.
  void AllowShowing() { mayShow_ = true; }
  void ShowMainWindow();
  void HideToTray();
  void AddTrayIcon();
  void RemoveTrayIcon();
  void Exit();

  MainWindowSetup setup_;
  HWND hwnd_ = nullptr;
  AppSettings settings_;
  bool settingsUsable_ = true;
  std::unique_ptr<capture::CCameraCatalog> catalog_;
  CCaptureSession capture_;
  capture::CCameraHotplugMonitor hotplug_;
  std::unique_ptr<CCameraListWatcher> listWatcher_;
  std::vector<capture::CameraChange> listChanges_;  // from listWatcher_, not yet handled
  int imageMode_ = kImageModeNormal;
  bool mayShow_ = false;
  bool ending_ = false;
  QSystemTrayIcon* tray_ = nullptr;
  bool inTray_ = false;
  std::unique_ptr<CMainMenus> menus_;
  CPlayWnd* preview_ = nullptr;
  CStatusDlg* status_ = nullptr;  // modeless, hidden until "Show Status..."
  CMaskEditor maskEditor_;
  std::vector<QCursor> brushCursors_;  // in the order of the size commands
  QCursor screenAreaCursor_;           // cursor 100
  int brushCursor_ = 0;                // of the current brush

  QTimer startModeTimer_;  // the settle time between capture start and image mode
  int calibrationPattern_ = 2;
  int32_t autoMaskThreshold_ = 0;
  int32_t recordVideo_ = 0;
  int32_t penControlBeforeCalibration_ = 0;
  // A calibration is there to map spots through (normal usage may turn pen
  // control on).
  bool penAllowed_ = false;
  bool keysRegistered_ = false;
  int signalFds_[2] = {-1, -1};
  QSocketNotifier* signalNotifier_ = nullptr;
};

}  // namespace lumeno::window
