#include "CameraPropertyDialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>

namespace lumeno::capture {

namespace {

// A row's value is written in manual mode so that it takes effect even where
// the camera would otherwise regulate the control itself.
constexpr uint32_t kWriteFlags = kCameraControlManual;
// Wide enough to place a value by hand on a range of a few hundred steps.
constexpr int kSliderMinWidthPx = 240;

bool HasUsableRange(ICameraControls& controls, int32_t property, CameraControlRange& range) {
  return controls.QueryRange(property, range) && range.min <= range.max;
}

int32_t ClampToRange(int32_t value, const CameraControlRange& range) {
  return std::clamp(value, range.min, range.max);
}

}  // namespace

const char* CameraPropertySettingName(int32_t property) {
  static constexpr const char* kNames[kCameraPropertyCount] = {
      "Brightness",  "Contrast",     "Hue",
      "Satuation",   "Sharpness",    "Gamma",
      "ColorEnable", "WhiteBalance", "BacklightCompensation",
      "Gain",
  };
  if (property < 0 || property >= kCameraPropertyCount) return nullptr;
  return kNames[property];
}

CameraPropertyDialog::CameraPropertyDialog(ICameraControls& controls, const QString& cameraName,
                                           QWidget* owner)
    : QDialog(owner), controls_(controls) {
  setWindowTitle(cameraName);
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  layout->addLayout(grid);
  AddRows(*grid);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  QPushButton* defaults =
      buttons->addButton(QStringLiteral("Default"), QDialogButtonBox::ResetRole);
  defaults->setObjectName(QStringLiteral("defaultButton"));
  defaults->setEnabled(!rows_.empty());
  connect(defaults, &QPushButton::clicked, this, [this] { WriteDefaults(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

void CameraPropertyDialog::AddRows(QGridLayout& grid) {
  if (!controls_.IsAvailable()) return;
  rows_.reserve(kCameraPropertyCount);
  for (int32_t property = 0; property < kCameraPropertyCount; ++property) {
    Row row;
    row.property = property;
    if (!HasUsableRange(controls_, property, row.range)) continue;
    int32_t current = row.range.defaultValue;
    controls_.Get(property, current);  // untouched on failure: the default shows

    const QString name = QString::fromLatin1(CameraPropertySettingName(property));
    row.slider = new QSlider(Qt::Horizontal, this);
    row.slider->setObjectName(name);
    row.slider->setMinimumWidth(kSliderMinWidthPx);
    row.slider->setRange(row.range.min, row.range.max);
    // A step of 0 would leave the arrow keys without effect.
    row.slider->setSingleStep(std::max(row.range.step, 1));
    row.value = new QLabel(this);
    row.value->setObjectName(name + QStringLiteral("Value"));
    row.value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row.value->setMinimumWidth(
        row.value->fontMetrics().horizontalAdvance(QStringLiteral("-00000")));
    ShowValue(row, ClampToRange(current, row.range));

    const int index = static_cast<int>(rows_.size());
    grid.addWidget(new QLabel(name, this), index, 0);
    grid.addWidget(row.slider, index, 1);
    grid.addWidget(row.value, index, 2);
    connect(row.slider, &QSlider::valueChanged, this,
            [this, index](int value) { WriteControl(rows_[index], value); });
    rows_.push_back(row);
  }
}

void CameraPropertyDialog::ShowValue(Row& row, int32_t value) {
  const QSignalBlocker quiet(row.slider);
  row.slider->setValue(value);
  row.value->setNum(value);
}

void CameraPropertyDialog::WriteControl(Row& row, int32_t value) {
  int32_t shown = value;
  // Refused: show what the camera holds rather than a value it never took.
  if (!controls_.Set(row.property, value, kWriteFlags) && controls_.Get(row.property, shown)) {
    shown = ClampToRange(shown, row.range);
  }
  ShowValue(row, shown);
}

void CameraPropertyDialog::WriteDefaults() {
  // Written even where a slider already sits at its default: the camera may not.
  for (Row& row : rows_) WriteControl(row, ClampToRange(row.range.defaultValue, row.range));
}

bool ShowCameraPropertyDialog(QWidget* owner, ICameraControls& controls,
                              const QString& cameraName) {
  CameraPropertyDialog dialog(controls, cameraName, owner);
  if (dialog.RowCount() == 0) return false;
  dialog.exec();
  return true;
}

}  // namespace lumeno::capture
