// Running the UI thread's Qt event loop in a test until something happened.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <functional>

#include "HangGuard.h"

namespace lumeno::test {

// Runs the event loop until done() holds, at most limitMs; false if it never did.
inline bool RunUntil(const std::function<bool()>& done, int limitMs = HangGuardMs()) {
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
