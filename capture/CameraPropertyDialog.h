// The camera's picture controls as a dialog of sliders. The only capture
// unit that uses Qt.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <vector>

#include "CameraControls.h"

class QGridLayout;
class QLabel;
class QSlider;
class QWidget;

namespace lumeno::capture {

// The name the settings give a CameraProperties member (kCamera*), e.g.
// "Satuation" for kCameraSaturation; nullptr outside 0 ... 9.
const char* CameraPropertySettingName(int32_t property);

// One row per control the camera reports a range for: its name, a slider
// over min ... max stepping by the control's step, and the value. Moving a
// slider writes the control at once; a value the camera refuses puts the
// slider back where the camera reads. "Default" writes every row's default.
// Each slider is named after its member's setting name, its value label that
// name + "Value". The controls are borrowed and must outlive the dialog.
class CameraPropertyDialog final : public QDialog {
 public:
  CameraPropertyDialog(ICameraControls& controls, const QString& cameraName,
                       QWidget* owner = nullptr);

  // How many controls have a row.
  int RowCount() const { return static_cast<int>(rows_.size()); }

 private:
  struct Row {
    int32_t property = 0;
    CameraControlRange range;
    QSlider* slider = nullptr;
    QLabel* value = nullptr;
  };

  void AddRows(QGridLayout& grid);
  void WriteControl(Row& row, int32_t value);
  void WriteDefaults();
  static void ShowValue(Row& row, int32_t value);

  ICameraControls& controls_;
  std::vector<Row> rows_;
};

// Shows the dialog for the camera, modal to owner (may be null), until it is
// closed. False, showing nothing, when the camera has no control with a range.
bool ShowCameraPropertyDialog(QWidget* owner, ICameraControls& controls, const QString& cameraName);

}  // namespace lumeno::capture
