// The status window (109): the camera's frame rates while the capture runs,
// modeless, made hidden with the main window and shown by "Show Status...".
#pragma once

#include <QDialog>

class QLabel;

namespace lumeno::window {

class CStatusDlg final : public QDialog {
 public:
  explicit CStatusDlg(QWidget* parent);

  // The average rate into "AVG(FPS)" (10014, "%2.1f") and the recent one into
  // "Realtime FPS" (10013, "%2.2f").
  void ShowRates(float recent, float average);
  // Both figures 0, as after a stop.
  void Clear() { ShowRates(0.0f, 0.0f); }

  QString AverageText() const;
  QString RecentText() const;

 private:
  QLabel* average_ = nullptr;
  QLabel* recent_ = nullptr;
};

}  // namespace lumeno::window
