// Running the UI thread's Qt event loop in a test until something happened.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <functional>

namespace lumeno::test {

// Guards against a hang only; no test depends on how long anything takes.
constexpr int kHangGuardMs = 20000;

// Runs the event loop until done() holds, at most limitMs; false if it never did.
inline bool RunUntil(const std::function<bool()>& done, int limitMs = kHangGuardMs) {
  QTimer tick;  // wakes the loop so done() is looked at again
  tick.start(1);
  QElapsedTimer guard;
  guard.start();
  while (!done()) {
    if (guard.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

}  // namespace lumeno::test
