// What the child processes of the desktop tests do (see ChildProcess.h).
#include "DesktopChildRoles.h"

#include <unistd.h>

#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QSocketNotifier>
#include <QString>
#include <QSystemTrayIcon>
#include <QWidget>
#include <string>

#include "ChildProcess.h"

namespace {

namespace roles = lumeno::test::roles;
using lumeno::test::TellParent;

// The dot spans pixels 1 to 20 of 22 with no outline, so antialiasing blends only its rim and the
// middle keeps the exact kIconRgb the screenshot test compares.
QIcon DrawnIcon() {
  QPixmap pixmap(22, 22);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor::fromRgb(roles::kIconRgb));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(1, 1, 20, 20);
  return QIcon(pixmap);
}

std::string SizeText(const QRect& r) {
  return std::to_string(r.width()) + "x" + std::to_string(r.height());
}

// Quits the application when the parent closes the child's input.
void QuitWhenParentLetsGo(QApplication* app) {
  auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, app);
  QObject::connect(notifier, &QSocketNotifier::activated, app, [app, notifier] {
    char c;
    // Zero is end of input and a negative value an error; both quit. A byte that does arrive is
    // dropped.
    if (::read(STDIN_FILENO, &c, 1) <= 0) {
      // Input at its end stays readable, so an enabled notifier would keep firing until the event
      // loop stops.
      notifier->setEnabled(false);
      app->quit();
    }
  });
}

// Geometry lines follow only the screen that is primary at this call, even if another replaces it
// later.
void ReportScreenChanges(QApplication* app) {
  QScreen* first = QGuiApplication::primaryScreen();
  QObject::connect(first, &QScreen::geometryChanged, app, [](const QRect& r) {
    TellParent(std::string(roles::kGeometry) + " " + SizeText(r));
  });
  QObject::connect(app, &QGuiApplication::primaryScreenChanged, app, [](QScreen* screen) {
    TellParent(std::string(roles::kPrimary) + " " + SizeText(screen->geometry()));
  });
}

int TrayProgram(const std::string& title) {
  int argc = 1;
  // Tests match this name as the window's WM_CLASS.
  char name[] = "test_desktop";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  QSystemTrayIcon icon(DrawnIcon());
  icon.setToolTip(QString::fromStdString(title));
  icon.show();
  QWidget window;
  window.setWindowTitle(QString::fromStdString(title));
  QPalette palette = window.palette();
  palette.setColor(QPalette::Window, QColor::fromRgb(roles::kWindowRgb));
  window.setPalette(palette);
  window.setAutoFillBackground(true);
  // Reaches x 619 and y 439, so it fits the smallest tested screen, 800x600, and leaves the corner
  // pixel (2, 2) to the desktop.
  window.setGeometry(300, 200, 320, 240);
  window.show();
  QuitWhenParentLetsGo(&app);
  ReportScreenChanges(&app);
  // Sent after the screen signals are connected, so a resize the parent makes on reading it is
  // reported.
  TellParent(roles::kReady);
  return app.exec();
}

const lumeno::test::ChildRole kRoles[] = {
    {roles::kTrayProgram, TrayProgram},
};
LUMENO_CHILD_ROLES(kRoles);

}  // namespace
