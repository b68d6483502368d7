// The camera preview in the main window: the frame filter's preview bitmap,
// copied on the capture thread and painted on the UI thread. Its window
// handle counts as visible only while the widget is on the screen, so that
// nothing is converted or drawn for a hidden window. Mouse input passes
// through to the main window.
#pragma once

#include <QTimer>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "MotionDetectFilter.h"
#include "platform/types.h"

namespace lumeno::window {

class CPlayWnd final : public QWidget, public capture::IPreviewSink {
 public:
  explicit CPlayWnd(QWidget* parent);
  ~CPlayWnd() override;

  HWND Handle() const { return handle_; }
  // Capture thread: keeps a copy of the bitmap for the next paint.
  void OnPreview(const capture::PreviewImage& image) override;
  // Frames copied so far.
  int64_t FramesReceived() const { return received_.load(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  HWND handle_ = nullptr;
  QTimer repaint_;
  std::mutex bitsLock_;  // guards bits_, width_, height_, stride_
  std::vector<uint8_t> bits_;
  int width_ = 0;
  int height_ = 0;
  int stride_ = 0;
  std::atomic<int32_t> fresh_{0};
  std::atomic<int64_t> received_{0};
};

}  // namespace lumeno::window
