#include "ProgramIcon.h"

#include <QFile>
#include <QPixmap>
#include <algorithm>

namespace lumeno::window {

QString ModuleFile(const app::ResourceModule& module, const QString& relative) {
  const QString path = module.Path(relative);
  return QFile::exists(path) ? path : QStringLiteral(":/") + relative;
}

QIcon ProgramIcon(const app::ResourceModule& module) {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const QString path =
        ModuleFile(module, QStringLiteral("icons/hicolor/%1x%1/apps/lumeno.png").arg(size));
    if (QFile::exists(path)) icon.addFile(path, QSize(size, size));
  }
  return icon;
}

QCursor ScreenAreaCursor(const app::ResourceModule& module) {
  const QPixmap picture(ModuleFile(module, QStringLiteral("cursors/100.png")));
  if (picture.isNull()) return QCursor(Qt::CrossCursor);
  QFile hotSpotFile(ModuleFile(module, QStringLiteral("cursors/100.hotspot")));
  int x = picture.width() / 2;
  int y = picture.height() / 2;
  if (hotSpotFile.open(QIODevice::ReadOnly)) {
    const QList<QByteArray> fields = hotSpotFile.readAll().simplified().split(' ');
    if (fields.size() == 2) {
      x = std::clamp(fields[0].toInt(), 0, picture.width() - 1);
      y = std::clamp(fields[1].toInt(), 0, picture.height() - 1);
    }
  }
  return QCursor(picture, x, y);
}

}  // namespace lumeno::window
