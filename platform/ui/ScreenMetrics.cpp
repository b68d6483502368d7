/*
 * Answers GetSystemMetrics from Qt's screens and shares the answers between threads. A call on the
 * UI thread reads the screens afresh and stores all the metrics in one process-wide set of
 * atomics. Other threads take the stored values once a reading exists, as long as there is an
 * application object. Without a QGuiApplication or a primary screen of some size, one 1024 by 768
 * screen at the origin stands in.
 */
#include <QCoreApplication>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <iterator>

#include "platform/ui.h"

namespace {

constexpr int kFallbackWidth = 1024;
constexpr int kFallbackHeight = 768;

// The metrics we know, in the order of CachedMetrics::values.
constexpr int kIndices[] = {SM_CXSCREEN,       SM_CYSCREEN,        SM_XVIRTUALSCREEN,
                            SM_YVIRTUALSCREEN, SM_CXVIRTUALSCREEN, SM_CYVIRTUALSCREEN,
                            SM_CMONITORS};
constexpr size_t kMetricCount = std::size(kIndices);

struct Metrics {
  QRect primary;
  QRect virtualScreen;
  int monitors;
};

// The UI thread's last reading, for other threads: QScreen belongs to the UI
// thread and may change under a reader elsewhere.
struct CachedMetrics {
  std::atomic<bool> valid{false};
  std::atomic<int> values[kMetricCount];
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
  // Must match kIndices entry for entry: GetSystemMetrics uses a position found there as the slot
  // here, so a new metric goes into both lists.
  const int values[kMetricCount] = {
      m.primary.width(),       m.primary.height(),       m.virtualScreen.x(), m.virtualScreen.y(),
      m.virtualScreen.width(), m.virtualScreen.height(), m.monitors};
  for (size_t i = 0; i < kMetricCount; ++i) c.values[i].store(values[i], std::memory_order_relaxed);
  // Pairs with the acquire load in GetSystemMetrics, so a thread that sees valid set also sees the
  // values stored before it.
  c.valid.store(true, std::memory_order_release);
}

bool OnUiThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

}  // namespace

int GetSystemMetrics(int index) {
  const int* known = std::find(std::begin(kIndices), std::end(kIndices), index);
  // An unlisted index gives 0 without reading the screens. SM_CXVIRTUALSCREEN, for instance, is
  // found at position 4, the slot Store fills with the virtual screen's width.
  if (known == std::end(kIndices)) return 0;
  const size_t slot = static_cast<size_t>(known - std::begin(kIndices));
  CachedMetrics& c = Cache();
  // Another thread reads QScreen itself only before the UI thread ever did.
  if (OnUiThread() || !c.valid.load(std::memory_order_acquire) || !QCoreApplication::instance()) {
    Store(ReadScreens());
  }
  return c.values[slot].load(std::memory_order_relaxed);
}
