#include <QCoreApplication>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QThread>
#include <atomic>

#include "platform/ui.h"

namespace {

constexpr int kFallbackWidth = 1024;
constexpr int kFallbackHeight = 768;

struct Metrics {
  QRect primary;
  QRect virtualScreen;
  int monitors;
};

// The UI thread's last reading, for other threads: QScreen belongs to the UI
// thread and may change under a reader elsewhere.
struct CachedMetrics {
  std::atomic<bool> valid{false};
  std::atomic<int> values[7];
};

CachedMetrics& Cache() {
  static CachedMetrics cache;
  return cache;
}

Metrics Fallback() {
  const QRect screen(0, 0, kFallbackWidth, kFallbackHeight);
  return Metrics{screen, screen, 1};
}

Metrics ReadScreens() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return Fallback();
  const QScreen* primary = QGuiApplication::primaryScreen();
  if (!primary || primary->geometry().isEmpty()) return Fallback();
  return Metrics{primary->geometry(), primary->virtualGeometry(),
                 static_cast<int>(QGuiApplication::screens().size())};
}

void Store(const Metrics& m) {
  CachedMetrics& c = Cache();
  const int values[7] = {m.primary.width(),   m.primary.height(),      m.virtualScreen.x(),
                         m.virtualScreen.y(), m.virtualScreen.width(), m.virtualScreen.height(),
                         m.monitors};
  for (int i = 0; i < 7; ++i) c.values[i].store(values[i], std::memory_order_relaxed);
  c.valid.store(true, std::memory_order_release);
}

bool OnUiThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

}  // namespace

int GetSystemMetrics(int index) {
  int slot;
  switch (index) {
    case SM_CXSCREEN:
      slot = 0;
      break;
    case SM_CYSCREEN:
      slot = 1;
      break;
    case SM_XVIRTUALSCREEN:
      slot = 2;
      break;
    case SM_YVIRTUALSCREEN:
      slot = 3;
      break;
    case SM_CXVIRTUALSCREEN:
      slot = 4;
      break;
    case SM_CYVIRTUALSCREEN:
      slot = 5;
      break;
    case SM_CMONITORS:
      slot = 6;
      break;
    default:
      return 0;
  }
  CachedMetrics& c = Cache();
  // Another thread reads QScreen itself only before the UI thread ever did.
  if (OnUiThread() || !c.valid.load(std::memory_order_acquire) || !QCoreApplication::instance()) {
    Store(ReadScreens());
  }
  return c.values[slot].load(std::memory_order_relaxed);
}
