/*
 * Shows a surface's back buffer in a Qt widget and posts the widget's input as window messages to
 * the surface's input window. Window state flows one way: the wanted state is set in SurfaceState
 * under its mutex, and RequestSync has SyncWidget bring the widget to it on the UI thread.
 * SyncWidget also schedules a repaint, for which paintEvent takes the same mutex and draws the
 * buffer. Input flows the other way, from the key, mouse and close handlers to PostMessage, and
 * leaves the shared window state alone.
 */
#include "ui/SurfaceWidget.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QThread>

#include "platform/ui.h"

namespace lumeno::platform::ui {
namespace {

// The virtual-key code of a Qt key, 0 for keys the program has no use for.
WPARAM VirtualKey(int key) {
  if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) {
    return static_cast<WPARAM>(key);  // the same ASCII codes
  }
  // Both sets number F1 to F12 without gaps, so the offset carries over: Key_F5 is four past
  // Key_F1 and gives VK_F1 + 4, which is VK_F5.
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return VK_F1 + (key - Qt::Key_F1);
  switch (key) {
    case Qt::Key_Escape:
      return VK_ESCAPE;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return VK_RETURN;
    case Qt::Key_Space:
      return VK_SPACE;
    case Qt::Key_Tab:
      return VK_TAB;
    case Qt::Key_Backspace:
      return VK_BACK;
    case Qt::Key_Delete:
      return VK_DELETE;
    case Qt::Key_Left:
      return VK_LEFT;
    case Qt::Key_Up:
      return VK_UP;
    case Qt::Key_Right:
      return VK_RIGHT;
    case Qt::Key_Down:
      return VK_DOWN;
    case Qt::Key_Home:
      return VK_HOME;
    case Qt::Key_End:
      return VK_END;
    case Qt::Key_PageUp:
      return VK_PRIOR;
    case Qt::Key_PageDown:
      return VK_NEXT;
    case Qt::Key_Shift:
      return VK_SHIFT;
    case Qt::Key_Control:
      return VK_CONTROL;
    case Qt::Key_Alt:
      return VK_MENU;
    default:
      return 0;
  }
}

// The state is the one Qt recorded with the event. On a release, buttons() no longer holds the
// released button, so WM_LBUTTONUP goes out without MK_LBUTTON.
WPARAM MouseKeys(const QMouseEvent* event) {
  WPARAM keys = 0;
  if (event->buttons() & Qt::LeftButton) keys |= MK_LBUTTON;
  if (event->buttons() & Qt::RightButton) keys |= MK_RBUTTON;
  if (event->buttons() & Qt::MiddleButton) keys |= MK_MBUTTON;
  if (event->modifiers() & Qt::ShiftModifier) keys |= MK_SHIFT;
  if (event->modifiers() & Qt::ControlModifier) keys |= MK_CONTROL;
  return keys;
}

// Other buttons give WM_NULL, which PostMouse takes as the sign to post nothing.
UINT ButtonMessage(Qt::MouseButton button, bool down) {
  switch (button) {
    case Qt::LeftButton:
      return down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
    case Qt::RightButton:
      return down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
    case Qt::MiddleButton:
      return down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
    default:
      return WM_NULL;
  }
}

bool OnUiThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

// UI thread.
void SyncWidget(const std::shared_ptr<SurfaceState>& state) {
  // Cleared before the state is read, so that a request arriving during the sync queues another
  // one. Cleared at the end, it could swallow a change made just after the copy.
  state->syncRequested.store(false);
  RECT area;
  bool visible, fullScreen, ended, cursorHidden;
  uint64_t shown;
  {
    // Copy under the lock, act after it: the widget calls below can lead Qt to paintEvent on this
    // same thread, which locks this non-recursive mutex.
    std::lock_guard lock(state->mutex);
    area = state->area;
    visible = state->visible;
    fullScreen = state->fullScreen;
    ended = state->ended;
    shown = state->shown;
    cursorHidden = state->cursorHidden;
  }
  if (ended) {
    // Deleting the widget clears the QPointer, so a repeated sync after the end deletes null,
    // which does nothing.
    delete state->widget.data();
    return;
  }
  // The widget has no parent and holds a shared_ptr to the state, while the state holds just a
  // QPointer back. The state thus lives as long as the widget, and the widget lives until it is
  // deleted above.
  if (!state->widget) state->widget = new SurfaceWidget(state);
  SurfaceWidget* w = state->widget;
  const Qt::CursorShape cursor = cursorHidden ? Qt::BlankCursor : Qt::ArrowCursor;
  if (w->cursor().shape() != cursor) w->setCursor(cursor);
  // Geometry first, then the full-screen state: without a window manager
  // (Xvfb) nobody else sizes the window.
  const QRect geometry(area.left, area.top, area.right - area.left, area.bottom - area.top);
  if (!fullScreen && w->isFullScreen()) w->setWindowState(Qt::WindowNoState);
  if (w->geometry() != geometry) w->setGeometry(geometry);
  if (!visible || geometry.isEmpty()) {
    if (w->isVisible()) w->hide();
  } else if (!w->isVisible() || state->widgetShown != shown) {
    // Showing a hidden window puts it on top; a visible one is raised.
    if (w->isVisible()) w->raise();
    if (fullScreen) {
      w->showFullScreen();
    } else {
      w->show();
    }
    w->activateWindow();
    w->setFocus();
    // While the widget stays visible, a later sync with the same number skips this branch, so a
    // mere repaint does not raise the window or take the focus again.
    state->widgetShown = shown;
  }
  w->update();
}

}  // namespace

void RequestSync(const std::shared_ptr<SurfaceState>& state) {
  if (OnUiThread()) {
    SyncWidget(state);
    return;
  }
  // The request that turns the flag from false to true queues the call. Ten requests before the UI
  // thread gets to it cost one SyncWidget, which reads the latest state.
  if (state->syncRequested.exchange(true)) return;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  // The lambda copies the shared_ptr, which keeps the state alive until the queued call has run.
  QMetaObject::invokeMethod(
      app, [state] { SyncWidget(state); }, Qt::QueuedConnection);
}

SurfaceWidget::SurfaceWidget(std::shared_ptr<SurfaceState> state)
    : QWidget(nullptr, Qt::Window | Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      state_(std::move(state)) {
  // With these two attributes Qt does not erase the background before a paint, which avoids
  // flicker; paintEvent has to fill the exposed area itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  // Without tracking, Qt reports moves only while a button is held.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
}

void SurfaceWidget::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  // Held until the drawing is done, so that a thread taking the same mutex cannot change the
  // buffer halfway through.
  std::lock_guard lock(state_->mutex);
  if (state_->buffer.isNull()) {
    painter.fillRect(event->rect(), Qt::black);
    return;
  }
  painter.drawImage(event->rect(), state_->buffer, event->rect());
}

void SurfaceWidget::keyPressEvent(QKeyEvent* event) {
  const WPARAM vk = VirtualKey(event->key());
  if (!vk) return QWidget::keyPressEvent(event);
  // The low bits are a repeat count of 1; bit 30, set for auto-repeat, says that the key was
  // already down.
  PostMessage(state_->inputWindow, WM_KEYDOWN, vk, event->isAutoRepeat() ? 0x40000001 : 1);
}

void SurfaceWidget::keyReleaseEvent(QKeyEvent* event) {
  const WPARAM vk = VirtualKey(event->key());
  if (!vk) return QWidget::keyReleaseEvent(event);
  // Bits 30 and 31 are set for WM_KEYUP: the key was down and is being released.
  PostMessage(state_->inputWindow, WM_KEYUP, vk, static_cast<LPARAM>(0xC0000001));
}

void SurfaceWidget::PostMouse(UINT message, const QMouseEvent* event) {
  if (message == WM_NULL) return;
  const QPoint p = event->position().toPoint();
  // The casts keep the low 16 bits of each coordinate. During a drag past the left edge x = -3
  // travels as 0xFFFD, which reads as -3 again when taken as a signed word.
  PostMessage(state_->inputWindow, message, MouseKeys(event),
              MAKELPARAM(static_cast<uint16_t>(p.x()), static_cast<uint16_t>(p.y())));
}

void SurfaceWidget::mousePressEvent(QMouseEvent* event) {
  PostMouse(ButtonMessage(event->button(), true), event);
}

void SurfaceWidget::mouseReleaseEvent(QMouseEvent* event) {
  PostMouse(ButtonMessage(event->button(), false), event);
}

// Our windows take no double clicks: the second press is a press.
void SurfaceWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  PostMouse(ButtonMessage(event->button(), true), event);
}

void SurfaceWidget::mouseMoveEvent(QMouseEvent* event) { PostMouse(WM_MOUSEMOVE, event); }

void SurfaceWidget::closeEvent(QCloseEvent* event) {
  // Ignoring the event keeps the widget open. The input window learns of the wish through
  // WM_CLOSE, and the widget goes away through SyncWidget.
  event->ignore();
  PostMessage(state_->inputWindow, WM_CLOSE, 0, 0);
}

}  // namespace lumeno::platform::ui
