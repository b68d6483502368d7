/*
 * Runs the program's main window from DoModal, which initialises it and spins the Qt event loop,
 * to OnClose, which ends that loop. Qt signals, hot keys and worker notifications arrive as
 * messages on hwnd_; WindowProc sorts them and hands menu commands to OnCommand. StartCapture and
 * StopCapture bracket the life of the tracker, so code that wants it asks capture_ and copes with
 * null. A successful start also arms a timer, and the image mode is entered only when that timer
 * fires. The flags mayShow_, inTray_, ending_ and settingsUsable_ are shared by these paths and
 * decide on showing, the tray icon, shutdown and saving.
 */
#include "LumenoDlg.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScreen>
#include <QSessionManager>
#include <QStringDecoder>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <cerrno>

#include "AppDirectories.h"
#include "CalibrationSet.h"
#include "CameraDevicePath.h"
#include "CameraListFile.h"
#include "CameraProfiles.h"
#include "LangSelectDlg.h"
#include "PenInput.h"
#include "ProgramIcon.h"
#include "ProgramMessages.h"
#include "SettingsStore.h"
#include "StringMap.h"
#include "Switches.h"
#include "TraceLog.h"
#include "UdevCameraSource.h"
#include "VirtualCamera.h"
#include "Vistrel.h"
#include "platform/datafile.h"
#include "platform/messagebox.h"
#include "platform/profile.h"
#include "platform/ui.h"
#include "platform/utf8.h"

namespace lumeno::window {

namespace {

using app::LookupString;
using app::Trace;

constexpr int kPreviewWidth = 640;
constexpr int kPreviewHeight = 480;
// The camera settles this long after the capture starts before its image
// mode is set.
constexpr int kCameraSettleMs = 1000;
// Exit's close carries this, to tell it from other closes.
constexpr WPARAM kCloseFromExit = 255;

// The end-of-session signals, written to a pipe that the UI thread reads.
int signalWriteFd = -1;

// Runs as a signal handler, so it may use only async-signal-safe calls such as write(); tracing,
// allocating or touching Qt here could deadlock. The real work happens in the notifier set up by
// WatchSessionEnd.
void OnEndSignal(int signal) {
  // write() may change errno, and the interrupted code may be about to read it, so the value is
  // put back at the end.
  const int saved = errno;
  const char byte = static_cast<char>(signal);
  // The handlers stay installed after the window is gone; -1 then turns a late signal into a
  // no-op.
  if (signalWriteFd >= 0) [[maybe_unused]]
    ssize_t written = ::write(signalWriteFd, &byte, 1);
  errno = saved;
}

std::string Utf8(const QString& text) { return text.toStdString(); }

// Builds the source as a chain of owners, each wrapper taking over the one before it. With both
// options set the result is the list around the virtual camera around udev, so the list is the
// outermost layer.
std::unique_ptr<capture::ICameraSource> ProgramCameraSource(const ProgramOptions& options) {
  std::unique_ptr<capture::ICameraSource> source = std::make_unique<capture::UdevCameraSource>();
  if (options.virtualCamera)
    source = std::make_unique<capture::CVirtualCameraSource>(std::move(source));
  if (!options.cameraList.empty())
    source = std::make_unique<CListedCameraSource>(std::move(source), options.cameraList);
  return source;
}

// Text a settings file can hold: UTF-16 with its byte-order mark, or UTF-8
// without NUL bytes. Anything else is a damaged file.
bool LooksLikeSettingsText(const std::vector<uint8_t>& bytes) {
  // The mark has to be tested before the NUL search: plain Latin text in UTF-16 has a zero byte in
  // every character and would be refused below. Only the mark is checked here, not the text after
  // it.
  if (bytes.size() >= 2 &&
      ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF)))
    return true;
  // An empty file has no NUL and no decoding error, so it passes as settings text.
  const QByteArray text(reinterpret_cast<const char*>(bytes.data()),
                        static_cast<qsizetype>(bytes.size()));
  if (text.contains('\0')) return false;
  // The decoder works lazily: calling it gives a proxy, and the bytes are decoded when that
  // becomes a QString. The otherwise unused variable is therefore needed, as hasError() would have
  // nothing to report without it.
  QStringDecoder utf8(QStringDecoder::Utf8);
  [[maybe_unused]] const QString decoded = utf8(text);
  return !utf8.hasError();
}

// The settings file can be used when it is missing (it will be made) or a
// regular file we can read that holds settings text. Anything else is kept
// as the user has it: the program runs on defaults and saves nothing.
bool SettingsFileUsable(const std::string& path) {
  // The read is capped at the profile code's own size limit. A result other than missing or read
  // makes the file unusable.
  const platform::DataFileContent content =
      platform::ReadDataFile(path, platform::profile::kMaxProfileFileBytes);
  if (content.result == platform::DataFileResult::kMissing) return true;
  return content.result == platform::DataFileResult::kRead && LooksLikeSettingsText(content.bytes);
}

}  // namespace

// Members initialise in the order the header declares them, so setup_ must stay ahead of capture_,
// which is built from setup_.options. The parameter has been moved from by then and must not be
// read.
CLumenoDlg::CLumenoDlg(MainWindowSetup setup)
    : QDialog(nullptr),
      setup_(std::move(setup)),
      capture_(setup_.options),
      maskEditor_([this]() -> tracking::CScreenMasks* {
        // Looked up on each call rather than once, because the tracker is null while the capture
        // is stopped and this object outlives single captures.
        tracking::CSpotTracker* tracker = capture_.Tracker();
        return tracker ? &tracker->Masks() : nullptr;
      }) {
  hwnd_ = CreateMessageWindow([this](HWND, UINT message, WPARAM wParam, LPARAM lParam) {
    return WindowProc(message, wParam, lParam);
  });
  setWindowTitle(QStringLiteral("Lumeno"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  preview_ = new CPlayWnd(this);
  preview_->setMinimumSize(kPreviewWidth, kPreviewHeight);
  layout->addWidget(preview_);
  // One shot for each capture start: StartCapture arms it, and StopCapture disarms it so that no
  // mode is set on a stopped camera.
  startModeTimer_.setSingleShot(true);
  startModeTimer_.setInterval(kCameraSettleMs);
  connect(&startModeTimer_, &QTimer::timeout, this, [this] { EnterStartImageMode(); });
}

// The message window goes last, since the capture, the hot-plug monitor and the keys were given
// its handle and have to be shut down first. StopCapture may run here a second time after OnClose,
// which it allows for.
CLumenoDlg::~CLumenoDlg() {
  StopCapture();
  hotplug_.Stop();
  UnregisterKeys();
  // Cleared before the pipe is closed, or a late signal could write to a closed descriptor number,
  // perhaps already reused for another file. The comparison leaves the variable alone if it holds
  // a different pipe.
  if (signalWriteFd == signalFds_[1]) signalWriteFd = -1;
  for (int fd : signalFds_)
    if (fd >= 0) ::close(fd);
  DestroyWindow(hwnd_);
}

int CLumenoDlg::DoModal() {
  // The window spends its time hidden in the tray, and Qt would otherwise end the loop when the
  // last visible window closes. OnClose ends it explicitly instead.
  QApplication::setQuitOnLastWindowClosed(false);
  OnInitDialog();
  const int code = QApplication::exec();
  return code;
}

// --- Start-up ----------------------------------------------------------------

void CLumenoDlg::OnInitDialog() {
  BuildMenus();
  setWindowIcon(ProgramIcon(*setup_.resources));
  CreateTrayIcon();
  catalog_ = std::make_unique<capture::CCameraCatalog>(ProgramCameraSource(setup_.options),
                                                       "CameraDevice.xml");
  // Checked before loading, because the answer also decides whether OnClose and EndMaskEdit may
  // save over the file later.
  settingsUsable_ = SettingsFileUsable(app::GetSettingsFilePath());
  if (!settingsUsable_) {
    Trace(app::kTraceWarning, "%s cannot be read: running on defaults, nothing is saved to it",
          app::GetSettingsFilePath().c_str());
    SetSettingsWritable(false);
  }
  LoadSettings(settings_);
  autoMaskThreshold_ = settings_.autoMaskThreshold;
  recordVideo_ = settings_.recordVideo;
  // Has to come before penAllowed_ is taken below: a successful fit sets PenControlEnabled, and
  // that is what permits the pen in normal usage.
  if (setup_.options.fitCalibration) FitCalibrationToVirtualCamera();
  status_ = new CStatusDlg(this);
  // A snapshot of the flag at start-up. The tuning modes clear PenControlEnabled later, and normal
  // mode sets it again from this copy.
  penAllowed_ = PenControlEnabled.load() != 0;
  hotplug_.Start(hwnd_, WM_DEVICECHANGE);
  if (!setup_.options.cameraList.empty()) {
    listWatcher_ = std::make_unique<CCameraListWatcher>(
        setup_.options.cameraList, [this](const capture::CameraChange& change) {
          // The change waits in the queue and the message merely wakes OnDeviceChange, which
          // collects it there; WindowProc does not look at the message's parameters.
          listChanges_.push_back(change);
          PostMessage(hwnd_, WM_DEVICECHANGE, change.kind, 0);
        });
  }
  RegisterKeys();
  WatchSessionEnd();
  WatchScreens();

  // Until this is set again, setVisible refuses to show the window. After a good start it stays in
  // the tray until kMsgStartupCheckDone arrives; after a failed one it is shown at once, so the
  // user is not left without a window.
  mayShow_ = false;
  if (StartCapture()) {
    HideToTray();
  } else {
    MessageBox(hwnd_, Utf8(LookupString(436)), Utf8(LookupString(408)), MB_OK | MB_ICONERROR);
    AllowShowing();
    ShowMainWindow();
  }
  // An automatic start ends in the tray whatever the outcome above, even if a failed capture has
  // just shown the window. AddTrayIcon does nothing if the icon is already there.
  if (setup_.startedByAutorun) {
    QDialog::setVisible(false);
    AddTrayIcon();
    mayShow_ = false;
  }
}

void CLumenoDlg::BuildMenus() {
  auto* bar = new QMenuBar(this);
  layout()->setMenuBar(bar);
  SystemMenuItems system;
  system.aboutText = LookupString(400);
  const SettingsSnapshot file = ReadSettingsFile();
  system.checkCalibrateProcess = ReadCheckCalibrateProcess(file);
  system.debugMode = ReadDebugMode(file);
  menus_ = std::make_unique<CMainMenus>(
      bar, system, [this](int command) { SendMessage(hwnd_, WM_COMMAND, command, 0); }, this);
  // The items' states are worked out each time a menu is about to open, so code that starts or
  // stops the capture need not update the menus.
  for (QMenu* menu : menus_->BarMenus())
    connect(menu, &QMenu::aboutToShow, this, [this] { RefreshMenus(); });
  AttachBrushBitmaps();
  brushCursors_ = MakeBrushCursors();
  screenAreaCursor_ = ScreenAreaCursor(*setup_.resources);
}

// Translates Qt's activation reasons into the mouse messages OnTrayCallback understands. Reasons
// other than a double click and a context request are dropped.
void CLumenoDlg::CreateTrayIcon() {
  tray_ = new QSystemTrayIcon(ProgramIcon(*setup_.resources), this);
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
    if (why == QSystemTrayIcon::DoubleClick)
      SendMessage(hwnd_, kMsgTrayCallback, 0, WM_LBUTTONDBLCLK);
    else if (why == QSystemTrayIcon::Context)
      SendMessage(hwnd_, kMsgTrayCallback, 0, WM_RBUTTONUP);
  });
}

void CLumenoDlg::WatchSessionEnd() {
  connect(qApp, &QGuiApplication::commitDataRequest, this,
          [this](QSessionManager&) { SendMessage(hwnd_, WM_QUERYENDSESSION, 0, 0); });
  // Non-blocking matters at both ends: the handler must not hang on a full pipe, and the reader's
  // loop must end when the pipe is empty. If no pipe can be made, the handlers are not installed
  // and the signals keep their previous action.
  if (::pipe2(signalFds_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  signalWriteFd = signalFds_[1];
  struct sigaction action {};
  action.sa_handler = OnEndSignal;
  // With an empty mask and no flags, just the signal being handled is held back while the handler
  // runs, and interrupted system calls may fail with EINTR instead of restarting.
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
  signalNotifier_ = new QSocketNotifier(signalFds_[0], QSocketNotifier::Read, this);
  connect(signalNotifier_, &QSocketNotifier::activated, this, [this] {
    char byte = 0;
    // Empties the pipe, as the notifier would keep firing while bytes remain. Several signals that
    // arrive together thus become one request to end.
    while (::read(signalFds_[0], &byte, 1) > 0) {
    }
    SendMessage(hwnd_, WM_QUERYENDSESSION, 0, 0);
  });
}

void CLumenoDlg::WatchScreens() {
  const auto watch = [this](QScreen* screen) {
    // Qt reports a null primary screen when no screen is connected.
    if (screen == nullptr) return;
    connect(screen, &QScreen::geometryChanged, this,
            [this] { SendMessage(hwnd_, WM_DISPLAYCHANGE, 0, 0); });
  };
  watch(QGuiApplication::primaryScreen());
  connect(qApp, &QGuiApplication::primaryScreenChanged, this, [this, watch](QScreen* screen) {
    watch(screen);
    SendMessage(hwnd_, WM_DISPLAYCHANGE, 0, 0);
  });
}

void CLumenoDlg::FitCalibrationToVirtualCamera() {
  capture::VirtualCameraSetup setup;
  std::string error;
  if (!CCaptureSession::MakeVirtualCameraSetup(setup_.options, &setup, &error)) return;
  const capture::CVirtualCamera camera(std::move(setup));
  // Pen control is switched on only if the camera is valid and the fit succeeds; otherwise the
  // flag keeps the value it had.
  if (camera.Valid() &&
      capture::FitCalibrationToVirtualCamera(camera, CalibrationSet::Instance())) {
    PenControlEnabled.store(1);
    return;
  }
  Trace(app::kTraceError, "the calibration cannot be fitted to the virtual camera");
}

// --- Messages ----------------------------------------------------------------

LRESULT CLumenoDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  tracking::CSpotTracker* tracker = capture_.Tracker();
  switch (message) {
    case WM_COMMAND:
      OnCommand(static_cast<int>(LOWORD(wParam)));
      return 0;
    case WM_CLOSE:
      OnClose();
      return 0;
    case WM_HOTKEY:
      OnHotKey(static_cast<int>(wParam));
      return 0;
    case WM_DEVICECHANGE:
      OnDeviceChange();
      return 1;
    case WM_DISPLAYCHANGE:
      // A running capture is restarted for the new screen geometry; a stopped one stays stopped.
      // The restart goes through the settle time and the stored image mode again.
      if (capture_.Running()) {
        StopCapture();
        StartCapture();
      }
      return 0;
    case WM_QUERYENDSESSION:
      OnQueryEndSession();
      return 1;
    case kMsgCaptureFailed:
      // The error text is read before StopCapture, which tears down the capture it describes.
      Trace(app::kTraceError, "the capture failed: %s", capture_.Graph().PipelineError().c_str());
      StopCapture();
      return 0;
    case kMsgTrayCallback:
      OnTrayCallback(lParam);
      return 0;
    case kMsgStartupCheckDone:
      OnStartupCheckDone();
      return 0;
    case kMsgStartupClutter:
      OnStartupClutter();
      return 0;
    case kMsgFrameRates:
      if (status_->isVisible())
        status_->ShowRates(FrameRateFromParam(wParam), FrameRateFromParam(lParam));
      return 0;
    case kMsgYThresholdLive:
      // The threshold is one byte, so 0 to 255 is the usable range; the cast drops higher bits.
      if (tracker) tracker->SetLumaThreshold(static_cast<uint8_t>(wParam));
      return 0;
    case kMsgGuideLineRow:
      // SetGuideLine takes row and visibility together. This message carries only the row, so the
      // present visibility is read back and passed along; the next message does the reverse.
      // wParam is the line's index, 0 or 1 as in ApplyTrackerSettings.
      if (tracker)
        tracker->SetGuideLine(static_cast<int>(wParam), LOWORD(lParam),
                              tracker->GuideLineVisible(static_cast<int>(wParam)));
      return 0;
    case kMsgGuideLineVisible:
      if (tracker)
        tracker->SetGuideLine(static_cast<int>(wParam),
                              tracker->GuideLineRow(static_cast<int>(wParam)), lParam != 0);
      return 0;
    case kMsgSpotProportion:
      if (tracker) tracker->SetSpotProportion(LOWORD(lParam));
      return 0;
    case kMsgEraserMultiples:
      if (tracker) tracker->SetEraserMultiple(LOWORD(lParam));
      return 0;
    case kMsgFixedBlobTime:
      if (tracker) tracker->SetFixedBlobTime(LOWORD(lParam));
      return 0;
    case kMsgAutoMaskThreshold:
      autoMaskThreshold_ = LOWORD(lParam);
      return 0;
    case kMsgRecordVideoFlag:
      recordVideo_ = static_cast<int32_t>(lParam);
      return 0;
    case kMsgFingerTouch:
    case kMsgPenTouch:
      ApplyTouchType(static_cast<int32_t>(lParam));
      return 0;
    case kMsgManualCollectSpot:
      OnCommand(kCmdSpotSettingLive);
      return 0;
    case kMsgCalibrationCancelled:
      CalibrationRoute.Deactivate();
      if (penControlBeforeCalibration_ != 0) PenControlEnabled.store(1);
      return 0;
    case kMsgSpotSettingEnded:
      SpotSettingRoute.Deactivate();
      return 0;
    default:
      return 0;
  }
}

void CLumenoDlg::OnCommand(int command) {
  switch (command) {
    case kCmdRun:
      if (!capture_.Running()) StartCapture();
      break;
    case kCmdStop:
      if (capture_.Running()) StopCapture();
      break;
    case kCmdManualCalibration25:
    case kCmdManualCalibration36: {
      // The command names the total number of points and the settings hold the side of the square:
      // 25 points are stored as 5 by 5, 36 as 6 by 6.
      const int32_t grid = command == kCmdManualCalibration25 ? 5 : 6;
      WriteManualCalibratePtNumInEachRow(grid);
      WriteManualCalibratePtNumInEachCol(grid);
      break;
    }
    case kCmdAutoCalibration:
    case kCmdTrayAutoCalibration:
      calibrationPattern_ = 8;
      break;
    case kCmdAutoCalibrationPattern4:
    case kCmdAutoCalibrationPattern6:
    case kCmdAutoCalibrationPattern8:
      // Relies on the three ids being consecutive: offsets 0, 1 and 2 give 4, 6 and 8.
      calibrationPattern_ = 4 + 2 * (command - kCmdAutoCalibrationPattern4);
      break;
    case kCmdTogglePenControl:
      TogglePenControl();
      break;
    case kCmdExit:
    case kCmdTrayExit:
      Exit();
      break;
    // EnterStartImageMode also issues this command, to bring the window out for webcam tuning.
    case kCmdTrayShowMainWindow:
      RemoveTrayIcon();
      AllowShowing();
      ShowMainWindow();
      break;
    case kCmdTrayAutoRun:
      ToggleAutoRun();
      break;
    case kCmdTuningWebcamMode:
      EnterImageMode(kImageModeTuningWebcam);
      break;
    case kCmdTuningLaserMode:
      EnterImageMode(kImageModeTuningLaser);
      break;
    case kCmdNormalUsageMode:
      EnterImageMode(kImageModeNormal);
      break;
    case kCmdGainTuning:
    case kCmdGainOperating:
      SetGainCode(command == kCmdGainOperating);
      break;
    case kCmdCameraPropertyPages:
      capture_.Graph().ShowCameraPropertyPages(this, "Lumeno");
      break;
    case kCmdShowStatus:
      status_->show();
      status_->raise();
      break;
    case kCmdLanguageOptions:
      ChooseLanguage();
      break;
    case kSysRecord:
      ToggleRecording();
      break;
    case kCmdSpecifyScreenArea:
    case kCmdClearMask:
    case kCmdUndo:
    case kCmdRedo:
    case kCmdEndMaskEdit:
      OnMaskCommand(command);
      break;
    case kSysReadAvi:
      ReadFromAviFile();
      break;
    default:
      // Brush commands form a range of ids rather than single cases, so they are recognised by
      // having a size above zero.
      if (BrushSizeOf(command) > 0) OnMaskCommand(command);
      // The dialogs and the calibration windows take their commands from
      // here once they exist.
      break;
  }
}

// Derives the items' states from the capture, the image mode and the mask editor at the moment of
// the call, and stores nothing itself.
void CLumenoDlg::RefreshMenus() {
  const bool running = capture_.Running();
  const auto enable = [this](int command, bool enabled) {
    // Item may give null for a command, so both helpers skip those.
    if (QAction* item = menus_->Item(command)) item->setEnabled(enabled);
  };
  const auto check = [this](int command, bool checked) {
    if (QAction* item = menus_->Item(command)) item->setChecked(checked);
  };
  enable(kCmdRun, !running);
  enable(kCmdStop, running);
  enable(kCmdSemiAutoCalibration, running);
  enable(kCmdAutoCalibration, running);
  enable(kCmdTogglePenControl, running);
  // The tick stands for pen control being off, hence the comparison with zero.
  check(kCmdTogglePenControl, PenControlEnabled.load() == 0);
  check(kCmdNormalUsageMode, imageMode_ == kImageModeNormal);
  check(kCmdTuningLaserMode, imageMode_ == kImageModeTuningLaser);
  // Automatic calibration and automatic masking have no tick among these three items, so they
  // appear under webcam tuning.
  check(kCmdTuningWebcamMode, imageMode_ == kImageModeTuningWebcam ||
                                  imageMode_ == kImageModeAutoCalibration ||
                                  imageMode_ == kImageModeAutoMasking);
  for (int command : {kCmdSpecifyScreenArea, kCmdClearMask, kCmdEndMaskEdit})
    enable(command, running);
  for (int k = 0; k < kBrushSizes; ++k) {
    enable(kCmdAddBrushFirst + k, running);
    enable(kCmdEraseBrushFirst + k, running);
  }
  enable(kCmdUndo, running && maskEditor_.CanUndo());
  enable(kCmdRedo, running && maskEditor_.CanRedo());
  enable(kSysRecord, running);
  enable(kSysReadAvi, running);
  capture::CMotionDetectFilter* filter = capture_.Filter();
  // Without a capture there is no filter, and the text falls back to the one for starting.
  if (QAction* record = menus_->Item(kSysRecord))
    record->setText(filter && filter->Recorder().IsRecording() ? QStringLiteral("Stop Record")
                                                               : QStringLiteral("Start Record"));
}

void CLumenoDlg::TogglePenControl() {
  PenControlEnabled.store(PenControlEnabled.load() == 0 ? 1 : 0);
  // A button the pen held would stay down on the desktop.
  if (PenControlEnabled.load() == 0) tracking::PenInput().ReleaseHeldButton();
  Trace(app::kTraceInfo, "pen control %s", PenControlEnabled.load() != 0 ? "on" : "off");
}

void CLumenoDlg::OnMaskCommand(int command) {
  switch (command) {
    case kCmdSpecifyScreenArea:
      maskEditor_.SpecifyScreenArea();
      break;
    case kCmdClearMask:
      maskEditor_.ClearMask();
      break;
    case kCmdUndo:
      maskEditor_.Undo();
      break;
    case kCmdRedo:
      maskEditor_.Redo();
      break;
    case kCmdEndMaskEdit:
      EndMaskEdit();
      break;
    default:
      // OnCommand lets through to here only commands with a brush size. The cursor index counts
      // from the first add brush, so the erase brushes' ids and cursors have to follow in the same
      // order.
      maskEditor_.ChooseBrush(command);
      brushCursor_ = command - kCmdAddBrushFirst;
      break;
  }
  UpdateEditCursor();
}

void CLumenoDlg::EndMaskEdit() {
  // The edit ends even when no capture runs; only saving the mask needs a tracker.
  maskEditor_.End();
  tracking::CSpotTracker* tracker = capture_.Tracker();
  if (tracker == nullptr) return;
  // Normal mode reloads the static mask from this file, so an edit that was not written here would
  // be replaced the next time that mode is entered.
  tracker->Masks().SaveMask(app::kStaticMaskFileName, tracking::MaskPlane::kStatic);
  if (settingsUsable_) SaveSettings(settings_);
}

void CLumenoDlg::UpdateEditCursor() {
  // There is nothing to edit without a capture, so the window goes back to its inherited cursor
  // whatever mode the editor is in.
  if (!capture_.Running()) {
    unsetCursor();
    return;
  }
  switch (maskEditor_.Mode()) {
    case kMaskEditScreenArea:
      setCursor(screenAreaCursor_);
      break;
    case kMaskEditAdd:
    case kMaskEditErase:
      setCursor(brushCursors_[static_cast<size_t>(brushCursor_)]);
      break;
    default:
      setCursor(Qt::ArrowCursor);
      break;
  }
}

void CLumenoDlg::ChooseLanguage() {
  // English, the built-in language, when start-up knew of none.
  constexpr uint32_t kEnglishUs = 0x0409;
  RunLanguageDialog(setup_.resources->localeId().value_or(kEnglishUs), this, hwnd_);
}

void CLumenoDlg::ToggleRecording() {
  capture::CMotionDetectFilter* filter = capture_.Filter();
  if (filter == nullptr) return;
  if (filter->Recorder().IsRecording())
    filter->Recorder().Stop();
  else
    filter->Recorder().Start();
}

void CLumenoDlg::ReadFromAviFile() {
  capture::CMotionDetectFilter* filter = capture_.Filter();
  if (filter == nullptr) return;
  QFileDialog dialog(this);
  dialog.setNameFilter(QStringLiteral("AVI FIle(*.avi)"));
  dialog.setDefaultSuffix(QStringLiteral("avi"));
  dialog.setFileMode(QFileDialog::ExistingFile);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  filter->Replay().Open(dialog.selectedFiles().first().toStdString());
}

void CLumenoDlg::OnTrayCallback(LPARAM mouseMessage) {
  if (mouseMessage == WM_LBUTTONDBLCLK) {
    AllowShowing();
    ShowMainWindow();
    RemoveTrayIcon();
    return;
  }
  if (mouseMessage != WM_RBUTTONUP) return;
  // Made afresh for each click, so the auto-run item shows whether the entry exists now. Commands
  // are posted rather than sent, which lets the menu's own handler return before a command such as
  // Exit runs.
  QMenu* menu = CMainMenus::MakeTrayMenu(this, AutoRunEntryExists(), [this](int command) {
    PostMessage(hwnd_, WM_COMMAND, command, 0);
  });
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const QPoint at = QCursor::pos();
  // Puts the menu's lower right corner at the pointer: with the pointer at (1000, 700) and a menu
  // of 200 by 150, it opens at (800, 550).
  menu->popup(at - QPoint(menu->sizeHint().width(), menu->sizeHint().height()));
}

void CLumenoDlg::OnDeviceChange() {
  std::vector<capture::CameraChange> changes = hotplug_.TakeChanges();
  changes.insert(changes.end(), listChanges_.begin(), listChanges_.end());
  // Emptied before the loop, because StartCapture may open a message box, and a device message
  // handled meanwhile must not find the same changes again.
  listChanges_.clear();
  for (const capture::CameraChange& change : changes) {
    // Refreshed before the change is acted on, since StartCapture chooses from the catalogue's
    // cameras.
    catalog_->Refresh();
    if (change.kind == capture::kCameraArrival) {
      // An arrival starts a capture only if none runs, so plugging in a second camera does not
      // disturb the first. Other changes count as removals and stop the capture only when they
      // concern the camera in use.
      if (!capture_.Running()) StartCapture();
    } else if (capture_.Running() && capture::SamePath(change.devicePath, capture_.DevicePath())) {
      StopCapture();
    }
  }
}

void CLumenoDlg::OnHotKey(int id) {
  switch (id) {
    case kHotKeyClickModeOn:
    case kHotKeyClickModeOff:
      tracking::SetClickMode(id == kHotKeyClickModeOn);
      Trace(app::kTraceInfo, "click mode %d", id == kHotKeyClickModeOn ? 1 : 0);
      break;
    case kHotKeyAutoMask:
      OnCommand(kCmdAutoMaskClutter);
      break;
    case kHotKeySemiAuto:
      OnCommand(kCmdSemiAutoCalibration);
      break;
    default:
      // Pen control owns a block of ids, 16 up to 31, one for each key combination: 17 toggles it,
      // 32 belongs to automatic masking.
      if (id >= kHotKeyPenControl && id < kHotKeyAutoMask) TogglePenControl();
      break;
  }
}

void CLumenoDlg::OnStartupCheckDone() {
  Trace(app::kTraceInfo, "start-up check done");
  if (setup_.startedByAutorun) return;
  AllowShowing();
  ShowMainWindow();
}

void CLumenoDlg::OnStartupClutter() {
  if (PenControlEnabled.load() == 0) return;
  // Switched off before the box opens, so that pen control is not active while the message waits
  // for the user.
  PenControlEnabled.store(0);
  MessageBox(hwnd_, Utf8(LookupString(425)), std::string_view(), MB_OK | MB_ICONINFORMATION);
}

void CLumenoDlg::OnQueryEndSession() {
  // The session manager and an end signal can both ask; once OnClose has begun there is nothing
  // left to do.
  if (ending_) return;
  StopCapture();
  // Posted, so the sender gets its answer before the window closes. A second close already in the
  // queue is stopped by ending_ in OnClose.
  PostMessage(hwnd_, WM_CLOSE, 0, 0);
  Trace(app::kTraceDebug, "OnQueryEndSession.\n");
}

void CLumenoDlg::Exit() {
  Trace(app::kTraceInfo, "CLumenoDlg::OnMenuExit()");
  Trace(app::kTraceInfo, "CLumenoDlg::Exit()");
  RemoveTrayIcon();
  SendMessage(hwnd_, WM_CLOSE, kCloseFromExit, 0);
}

void CLumenoDlg::OnClose() {
  if (ending_) return;
  // Set before anything else, so that a further close or end request arriving during shutdown
  // returns at once, and closeEvent does not bring the tray icon back.
  ending_ = true;
  // Stopped ahead of the capture, or a camera arriving now could start it again.
  hotplug_.Stop();
  if (settingsUsable_) SaveSettings(settings_);
  Trace(app::kTraceInfo, "CLumenoDlg::OnCancel()");
  RemoveTrayIcon();
  StopCapture();
  UnregisterKeys();
  Trace(app::kTraceInfo, "CLumenoDlg::OnDestroy");
  QDialog::setVisible(false);
  // Makes exec() in DoModal return, with 0 as the program's exit code.
  QApplication::exit(0);
}

// --- Capture and image modes ---------------------------------------------------

bool CLumenoDlg::StartCapture() {
  // Returns true only with the capture running and the settle timer armed. The favourite path is a
  // preference that the catalogue weighs when it chooses a camera.
  const std::string favourite = platform::WideToUtf8(settings_.favoriteDevicePath);
  const std::optional<std::string> path = catalog_->ChooseDevicePath(favourite);
  const capture::CameraRecord* camera = nullptr;
  if (path) {
    for (const capture::CameraRecord& record : catalog_->Cameras())
      if (capture::SamePath(record.devicePath, *path)) camera = &record;
  }
  // Covers both a catalogue with nothing to choose and a chosen path that has no record.
  if (camera == nullptr) {
    MessageBox(hwnd_, Utf8(LookupString(419)), Utf8(LookupString(408)), MB_OK | MB_ICONERROR);
    return false;
  }
  const capture::TCaptureFormat format = capture::CaptureFormatOf(catalog_->FormatOrDefault(
      camera->devicePath, platform::WideToUtf8(settings_.favoriteVideoFormat)));
  CalibrationSet& calibration = CalibrationSet::Instance();
  // Set only when it differs, so a calibration made for the same image size is left untouched. It
  // comes before the start so that frames meet a calibration of their own size.
  if (calibration.ImageSize().cx != format.width || calibration.ImageSize().cy != format.height)
    calibration.SetImageSize(format.width, format.height);
  if (!capture_.Start(*camera, format, preview_->Handle(), hwnd_, preview_)) {
    Trace(app::kTraceError, "the capture does not start: %s", capture_.LastError().c_str());
    return false;
  }
  tracking::CSpotTracker& tracker = *capture_.Tracker();
  // From here on the tracker exists, because Start succeeded; that is why it is dereferenced above
  // without a check.
  ApplyTrackerSettings(tracker);
  capture::StartCameraForCapture(capture_.Controls(), settings_.camera);
  tracker.SetNotifyWindow(hwnd_);
  tracker.SetLumaThreshold(settings_.yThreshold);
  recordVideo_ = settings_.recordVideo;
  // The camera that really started becomes the favourite; it reaches the file at the next
  // SaveSettings.
  settings_.favoriteDevicePath = platform::Utf8ToWide(camera->devicePath);
  startModeTimer_.start();
  Trace(app::kTraceInfo, "capture started: %s", camera->devicePath.c_str());
  UpdateEditCursor();
  return true;
}

// Runs at each start. The live tuning messages in WindowProc change the tracker alone, so a
// restart brings back the values held in settings_.
void CLumenoDlg::ApplyTrackerSettings(tracking::CSpotTracker& tracker) {
  tracker.SetGuideLine(0, settings_.firstGuideLineRow, settings_.firstGuideLineVisible != 0);
  tracker.SetGuideLine(1, settings_.secondGuideLineRow, settings_.secondGuideLineVisible != 0);
  tracker.SetSpotProportion(settings_.spotProportion);
  tracker.SetEraserMultiple(settings_.eraserMultiples);
  tracker.SetFixedBlobTime(settings_.fixedBlobTime);
  tracker.SetTouchType(settings_.touchType);
}

// May be called when nothing runs, as the destructor and the end of the session do; the cursor,
// the status window and the pen button are then simply reset again.
void CLumenoDlg::StopCapture() {
  startModeTimer_.stop();
  const bool wasRunning = capture_.Running();
  // Read before Stop, after which there is no tracker left to ask.
  const int64_t frames = wasRunning ? capture_.Tracker()->TotalFrames() : 0;
  capture_.Stop();
  // The status window is made in OnInitDialog, so it is still null if the object is destroyed
  // without having been initialised.
  if (status_ != nullptr) status_->Clear();
  UpdateEditCursor();
  // With the tracker stopped nothing presses again; a held button goes up.
  tracking::PenInput().ReleaseHeldButton();
  if (wasRunning)
    Trace(app::kTraceInfo, "capture stopped after %lld frames", static_cast<long long>(frames));
}

void CLumenoDlg::EnterStartImageMode() {
  if (!capture_.Running()) return;
  // EnterImageMode stores the mode it enters, so a tuning mode survives a restart of the capture
  // or the program. An unknown value counts as normal usage.
  switch (ReadVideoParamsType()) {
    case kImageModeTuningWebcam:
      EnterImageMode(kImageModeTuningWebcam);
      OnCommand(kCmdTrayShowMainWindow);
      break;
    case kImageModeTuningLaser:
      EnterImageMode(kImageModeTuningLaser);
      break;
    default:
      EnterImageMode(kImageModeNormal);
      break;
  }
}

// Applies the camera profile that belongs to the touch type, then records normal usage both in
// memory and in the settings, so the next start does not return to tuning.
void CLumenoDlg::ReturnToNormalUsage() {
  capture::ApplyProfileOfJob(capture_.Controls(),
                             capture::NormalUsageProfileOf(settings_.touchType));
  imageMode_ = kImageModeNormal;
  WriteVideoParamsType(kImageModeNormal);
}

void CLumenoDlg::EnterImageMode(int mode) {
  tracking::CSpotTracker* tracker = capture_.Tracker();
  capture::ICameraControls& controls = capture_.Controls();
  switch (mode) {
    case kImageModeNormal:
      ReturnToNormalUsage();
      // Without a calibration there is nothing to map spots through.
      PenControlEnabled.store(penAllowed_ ? 1 : 0);
      capture::SetGainCode(controls, true);
      if (tracker) {
        // Loaded before masking is enabled, so the tracker does not work with whatever mask the
        // plane held before.
        tracker->Masks().LoadMask(app::kStaticMaskFileName, tracking::MaskPlane::kStatic);
        tracker->SetStaticMaskEnabled(true);
        tracker->SetDynamicMaskingEnabled(true);
      }
      break;
    case kImageModeTuningWebcam:
    case kImageModeTuningLaser: {
      const bool webcam = mode == kImageModeTuningWebcam;
      capture::ApplyProfileOfJob(controls, webcam ? kInstallationProfile : kInstallation1Profile);
      imageMode_ = mode;
      WriteVideoParamsType(mode);
      // Pen control goes off first and the button is released second; in the other order a new
      // press could slip in between and stay down.
      PenControlEnabled.store(0);
      tracking::PenInput().ReleaseHeldButton();
      // Laser tuning uses the operating gain, as normal usage does; only webcam tuning takes the
      // tuning gain.
      capture::SetGainCode(controls, !webcam);
      if (tracker) {
        tracker->SetDynamicMaskingEnabled(false);
        tracker->SetStaticMaskEnabled(false);
      }
      break;
    }
    default:
      // Other modes are merely noted here, with no change to the camera or the tracker;
      // RefreshMenus reads the value.
      imageMode_ = mode;
      break;
  }
}

void CLumenoDlg::SetGainCode(bool operating) {
  capture::SetGainCode(capture_.Controls(), operating);
}

void CLumenoDlg::ApplyTouchType(int32_t touchType) {
  capture::ApplyProfileOfJob(capture_.Controls(), capture::NormalUsageProfileOf(touchType));
  if (tracking::CSpotTracker* tracker = capture_.Tracker()) tracker->SetTouchType(touchType);
}

// --- Visibility and tray -------------------------------------------------------

void CLumenoDlg::setVisible(bool visible) {
  // Qt's show() ends up in this virtual method, so the rule holds for indirect shows too. Hiding
  // is always let through.
  if (visible && !mayShow_) return;
  QDialog::setVisible(visible);
}

void CLumenoDlg::ShowMainWindow() {
  // Checked here as well, because raise and activateWindow would otherwise act on a window that
  // stayed hidden.
  if (!mayShow_) return;
  setVisible(true);
  raise();
  activateWindow();
}

void CLumenoDlg::HideToTray() {
  QDialog::setVisible(false);
  AddTrayIcon();
}

void CLumenoDlg::AddTrayIcon() {
  // inTray_ mirrors the icon's state and makes adding and removing repeatable, so callers need not
  // know whether it is shown.
  if (inTray_) return;
  tray_->show();
  inTray_ = true;
}

void CLumenoDlg::RemoveTrayIcon() {
  if (!inTray_) return;
  tray_->hide();
  inTray_ = false;
}

void CLumenoDlg::closeEvent(QCloseEvent* event) {
  // The title bar's close button puts the window away in the tray.
  event->ignore();
  // During shutdown the window must not go back to the tray, since OnClose has removed the icon.
  if (!ending_) HideToTray();
}

void CLumenoDlg::contextMenuEvent(QContextMenuEvent* event) {
  if (!capture_.Running()) return;
  // Only the menu bar's menus refresh themselves on opening, so the context menu is brought up to
  // date by hand.
  RefreshMenus();
  menus_->ContextMenu()->popup(event->globalPos());
}

QPoint CLumenoDlg::PreviewPoint(const QPoint& inDialog) const {
  // The menu bar pushes the preview down inside the dialog: if the preview starts at (0, 24), the
  // dialog's point (10, 50) becomes (10, 26).
  return preview_->mapFrom(this, inDialog);
}

void CLumenoDlg::mousePressEvent(QMouseEvent* event) {
  const QPoint at = PreviewPoint(event->position().toPoint());
  // A stroke has to begin inside the preview, but Move passes on points outside it too, so the
  // editor can receive negative coordinates or ones beyond the given size.
  if (event->button() == Qt::LeftButton && preview_->rect().contains(at))
    maskEditor_.Press(at, preview_->size());
  QDialog::mousePressEvent(event);
}

void CLumenoDlg::mouseMoveEvent(QMouseEvent* event) {
  // buttons() is the set held down; button() is always empty for a move event.
  if ((event->buttons() & Qt::LeftButton) != 0)
    maskEditor_.Move(PreviewPoint(event->position().toPoint()), preview_->size());
  QDialog::mouseMoveEvent(event);
}

void CLumenoDlg::mouseReleaseEvent(QMouseEvent* event) {
  // A release counts wherever the pointer is, so a stroke dragged out of the preview still ends.
  // The cursor is then set anew from the editor's mode.
  if (event->button() == Qt::LeftButton) {
    maskEditor_.Release();
    UpdateEditCursor();
  }
  QDialog::mouseReleaseEvent(event);
}

void CLumenoDlg::keyPressEvent(QKeyEvent* event) {
  // Handled before QDialog sees it, whose default for Escape is to reject and hide the dialog.
  if (event->key() == Qt::Key_Escape) {
    OnCommand(kCmdEndMaskEdit);
    return;
  }
  // Swallowed, because QDialog would otherwise use Enter to press a default button.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return;
  QDialog::keyPressEvent(event);
}

}  // namespace lumeno::window
