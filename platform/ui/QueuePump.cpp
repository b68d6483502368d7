// Serves the message queue of the Qt application's thread from the Qt event
// loop: a posted QEvent per serve request, a single-shot QTimer for the next
// due window timer. It starts with every QCoreApplication, so the UI thread's
// windows work from the moment the application object exists.
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <cstdint>

#include "ui/MessageQueue.h"

namespace lumeno::platform::ui {
namespace {

QEvent::Type ServeEventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

class QueuePump final : public QObject, public QueueWaker {
 public:
  QueuePump(ThreadQueue* queue, QObject* parent) : QObject(parent), queue_(queue) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      if (!queue_) return;
      const DueTimers due = TakeDueTimers(queue_);
      // Armed before the handlers run, so that a handler's modal loop still ticks.
      Rearm();
      DispatchTimers(queue_, due);
    });
  }

  ~QueuePump() override { DetachWaker(queue_, this); }

  void RequestServe() override { QCoreApplication::postEvent(this, new QEvent(ServeEventType())); }

  void TimersChanged() override { Rearm(); }

  void QueueGone() override {
    queue_ = nullptr;
    timer_.stop();
  }

 protected:
  bool event(QEvent* e) override {
    if (e->type() != ServeEventType()) return QObject::event(e);
    if (queue_) ServeOne(queue_);
    return true;
  }

 private:
  void Rearm() {
    const int64_t ms = queue_ ? MsUntilNextTimer(queue_) : -1;
    if (ms < 0) {
      timer_.stop();
    } else {
      timer_.start(static_cast<int>(std::min<int64_t>(ms, INT32_MAX)));
    }
  }

  ThreadQueue* queue_;  // null once the thread's queue has ended
  QTimer timer_;
};

}  // namespace
}  // namespace lumeno::platform::ui

// Runs inside the QCoreApplication constructor, on the application's thread.
static void StartQueuePump() {
  using namespace lumeno::platform::ui;
  ThreadQueue* queue = CurrentQueue();
  AttachWaker(queue, new QueuePump(queue, QCoreApplication::instance()));
}

Q_COREAPP_STARTUP_FUNCTION(StartQueuePump)
