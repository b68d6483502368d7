#include "PlayWnd.h"

#include <QImage>
#include <QPainter>
#include <cstring>

#include "platform/ui.h"

namespace lumeno::window {

namespace {
// The preview follows the camera at up to this rate; the camera may be faster.
constexpr int kRepaintIntervalMs = 33;
}  // namespace

CPlayWnd::CPlayWnd(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_OpaquePaintEvent);
  handle_ = CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
  repaint_.setInterval(kRepaintIntervalMs);
  connect(&repaint_, &QTimer::timeout, this, [this] {
    if (fresh_.exchange(0) != 0) update();
  });
}

CPlayWnd::~CPlayWnd() {
  SetWindowVisible(handle_, false);
  DestroyWindow(handle_);
}

void CPlayWnd::OnPreview(const capture::PreviewImage& image) {
  const size_t bytes = static_cast<size_t>(image.Stride()) * image.Height();
  {
    const std::lock_guard<std::mutex> lock(bitsLock_);
    // Grows once for a frame size, then is reused.
    if (bits_.size() < bytes) bits_.resize(bytes);
    std::memcpy(bits_.data(), image.Bits(), bytes);
    width_ = image.Width();
    height_ = image.Height();
    stride_ = image.Stride();
  }
  received_.fetch_add(1);
  fresh_.store(1);
}

void CPlayWnd::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const std::lock_guard<std::mutex> lock(bitsLock_);
  if (width_ <= 0 || height_ <= 0) {
    painter.fillRect(rect(), Qt::black);
    return;
  }
  // The bitmap is bottom-up: drawn mirrored vertically, stretched to the
  // widget.
  const QImage frame(bits_.data(), width_, height_, stride_, QImage::Format_BGR888);
  painter.translate(0, height());
  painter.scale(1.0, -1.0);
  painter.drawImage(QRect(0, 0, width(), height()), frame);
}

void CPlayWnd::showEvent(QShowEvent*) {
  SetWindowVisible(handle_, true);
  repaint_.start();
}

void CPlayWnd::hideEvent(QHideEvent*) {
  SetWindowVisible(handle_, false);
  repaint_.stop();
}

}  // namespace lumeno::window
