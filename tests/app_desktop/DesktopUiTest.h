// The process's QApplication for the desktop tests, made on first use on the
// test's main thread, on the offscreen platform unless told otherwise.
#pragma once

#include <QApplication>

namespace lumeno::test {

inline QApplication& DesktopUiApp() {
  static QApplication* app = [] {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "test_app_desktop";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);  // lives until the process ends
  }();
  return *app;
}

}  // namespace lumeno::test
