// The on-screen side of a Surface: a frameless top-level widget that shows
// the back buffer and posts its input to the surface's input window.
#pragma once

#include <QWidget>
#include <memory>

#include "platform/messages.h"
#include "ui/SurfaceState.h"

namespace lumeno::platform::ui {

class SurfaceWidget final : public QWidget {
 public:
  explicit SurfaceWidget(std::shared_ptr<SurfaceState> state);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void PostMouse(UINT message, const QMouseEvent* event);

  const std::shared_ptr<SurfaceState> state_;
};

}  // namespace lumeno::platform::ui
