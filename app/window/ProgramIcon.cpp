#include "ProgramIcon.h"

#include <QFile>

namespace lumeno::window {

QIcon ProgramIcon(const app::ResourceModule& module) {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const QString relative = QStringLiteral("icons/hicolor/%1x%1/apps/lumeno.png").arg(size);
    QString path = module.Path(relative);
    // A module without pictures of its own shows the built-in ones.
    if (!QFile::exists(path)) path = QStringLiteral(":/") + relative;
    if (QFile::exists(path)) icon.addFile(path, QSize(size, size));
  }
  return icon;
}

}  // namespace lumeno::window
