// The main window's ties to the desktop: the start-up entry, the hot keys and
// the brush pictures of the mask menu.
#include <QFile>
#include <QImage>

#include "BrushMenuItem.h"
#include "LumenoDlg.h"
#include "StartupShortcut.h"
#include "TraceLog.h"

namespace lumeno::window {

namespace {

app::StartupShortcutLocations ShortcutLocations(const MainWindowSetup& setup) {
  return app::StartupShortcutLocations::Resolve(*setup.resources, setup.programDirectory);
}

// A picture of the module in use, else the built-in one.
QImage ModulePicture(const app::ResourceModule& module, const QString& relative) {
  const QString path = module.Path(relative);
  QImage picture(QFile::exists(path) ? path : QStringLiteral(":/") + relative);
  return picture;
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
    const QImage bitmap = ModulePicture(
        *setup_.resources, QStringLiteral("bitmaps/%1.bmp").arg(kFirstBrushBitmap + k));
    if (bitmap.isNull() || !AttachBrushBitmap(menus_->MaskMenu(), kCmdAddBrushFirst + k, bitmap))
      app::Trace(app::kTraceWarning, "brush bitmap %d is not shown", kFirstBrushBitmap + k);
  }
}

void CLumenoDlg::RegisterKeys() {}
void CLumenoDlg::UnregisterKeys() {}

}  // namespace lumeno::window
