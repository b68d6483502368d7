// The main window's ties to the desktop: the start-up entry, the hot keys and
// the brush pictures of the mask menu.
#include <QImage>
#include <vector>

#include "BrushMenuItem.h"
#include "LumenoDlg.h"
#include "ProgramIcon.h"
#include "StartupShortcut.h"
#include "TraceLog.h"
#include "platform/hotkeys.h"

namespace lumeno::window {

namespace {

app::StartupShortcutLocations ShortcutLocations(const MainWindowSetup& setup) {
  return app::StartupShortcutLocations::Resolve(*setup.resources, setup.programDirectory);
}

}  // namespace

void CLumenoDlg::ToggleAutoRun() {
  app::ToggleShortcut(ShortcutLocations(setup_), app::ProgramFilePath());
}

bool CLumenoDlg::AutoRunEntryExists() const {
  return app::ShortcutExists(ShortcutLocations(setup_));
}

void CLumenoDlg::AttachBrushBitmaps() {
  for (int k = 0; k < 2 * kBrushSizes; ++k) {
    const QImage bitmap(
        ModuleFile(*setup_.resources, QStringLiteral("bitmaps/%1.bmp").arg(kFirstBrushBitmap + k)));
    if (bitmap.isNull() || !AttachBrushBitmap(menus_->MaskMenu(), kCmdAddBrushFirst + k, bitmap))
      app::Trace(app::kTraceWarning, "brush bitmap %d is not shown", kFirstBrushBitmap + k);
  }
}

namespace {

struct KeyCombination {
  int id;
  UINT modifiers;
  UINT virtualKey;
};

// The click-mode keys, then the background combinations: Ctrl with Shift or
// Alt (or both) and P or S, A, C. Each is grabbed as it stands, so that no
// other keystroke of the session reaches the program.
std::vector<KeyCombination> ProgramKeys() {
  std::vector<KeyCombination> keys = {{kHotKeyClickModeOn, MOD_CONTROL, '8'},
                                      {kHotKeyClickModeOff, MOD_CONTROL, '9'}};
  const UINT held[] = {MOD_CONTROL | MOD_SHIFT, MOD_CONTROL | MOD_ALT,
                       MOD_CONTROL | MOD_SHIFT | MOD_ALT};
  const struct {
    int firstId;
    std::vector<UINT> letters;
  } groups[] = {
      {kHotKeyPenControl, {'P', 'S'}}, {kHotKeyAutoMask, {'A'}}, {kHotKeySemiAuto, {'C'}}};
  for (const auto& group : groups) {
    int id = group.firstId;
    for (UINT letter : group.letters)
      for (UINT modifiers : held) keys.push_back({id++, modifiers, letter});
  }
  return keys;
}

}  // namespace

void CLumenoDlg::RegisterKeys() {
  for (const KeyCombination& key : ProgramKeys()) {
    // Another program holding a combination is no error; it is noted.
    if (!RegisterHotKey(hwnd_, key.id, key.modifiers, key.virtualKey))
      app::Trace(app::kTraceWarning, "hot key %d (modifiers 0x%x, key %c) is not available", key.id,
                 key.modifiers, static_cast<char>(key.virtualKey));
  }
  keysRegistered_ = true;
}

void CLumenoDlg::UnregisterKeys() {
  if (!keysRegistered_) return;
  for (const KeyCombination& key : ProgramKeys()) UnregisterHotKey(hwnd_, key.id);
  keysRegistered_ = false;
}

}  // namespace lumeno::window
