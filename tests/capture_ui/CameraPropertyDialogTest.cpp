// The camera property dialog over a fake camera with UVC-like controls.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <array>
#include <optional>
#include <vector>

#include "CameraPropertyDialog.h"

namespace lumeno::capture {
namespace {

// Widgets need a QApplication, and a process may have only one at a time. The first call creates
// it and later calls return the same object, so the tests can run in any order or alone.
QApplication& UiApp() {
  static QApplication* app = [] {
    // The platform has to be chosen before the application is constructed, because Qt reads it
    // then. A value already in the environment wins, so the dialogs can also be run on a real
    // display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps references to argc and argv for its whole life, so they are static and
    // not locals of the lambda.
    static int argc = 1;
    static char name[] = "test_capture_ui";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);  // lives until the process ends
  }();
  return *app;
}

// One write as the camera received it. With the defaulted comparison a whole list can be checked
// at once, which catches missing, extra and reordered writes alike.
struct SetCall {
  int32_t property;
  int32_t value;
  uint32_t flags;
  bool operator==(const SetCall&) const = default;
};

// A camera holding one value per control; ColorEnable has no control, as on
// a UVC camera through V4L2.
class FakeCameraControls final : public ICameraControls {
 public:
  // ColorEnable is given no range and stays an empty optional, which the fake treats as an absent
  // control. White balance is the one control here with a step other than 1.
  FakeCameraControls() {
    ranges[kCameraBrightness] = CameraControlRange{-64, 64, 1, 0, kCameraControlManual};
    ranges[kCameraContrast] = CameraControlRange{0, 64, 1, 32, kCameraControlManual};
    ranges[kCameraHue] = CameraControlRange{-40, 40, 1, 0, kCameraControlManual};
    ranges[kCameraSaturation] = CameraControlRange{0, 128, 1, 64, kCameraControlManual};
    ranges[kCameraSharpness] = CameraControlRange{0, 6, 1, 3, kCameraControlManual};
    ranges[kCameraGamma] = CameraControlRange{72, 500, 1, 100, kCameraControlManual};
    ranges[kCameraWhiteBalance] = CameraControlRange{2800, 6500, 10, 4600, kCameraControlManual};
    ranges[kCameraBacklightCompensation] = CameraControlRange{0, 2, 1, 1, kCameraControlManual};
    ranges[kCameraGain] = CameraControlRange{0, 100, 1, 0, kCameraControlManual};
    // Current values apart from the defaults, so a dialog showing defaults is caught.
    values = {-10, 40, 5, 70, 2, 120, 0, 5000, 0, 30};
  }

  bool IsAvailable() const override { return available; }
  bool QueryRange(int32_t property, CameraControlRange& range) override {
    // Known must come before the lookup, since ranges[-1] would be outside the array. On failure
    // the caller's range is left untouched.
    if (!available || !Known(property) || !ranges[property]) return false;
    range = *ranges[property];
    return true;
  }
  bool Get(int32_t property, int32_t& value) override {
    if (!available || !Known(property) || !ranges[property]) return false;
    value = values[property];
    return true;
  }
  bool Set(int32_t property, int32_t value, uint32_t flags) override {
    // Recorded before the checks, so sets also holds attempts that were refused or made while the
    // camera was unavailable. The refusal tests count on this.
    sets.push_back({property, value, flags});
    // The default of -1 for refused equals no known property, so nothing is refused until a test
    // names a control. The value is not checked against the range.
    if (!available || !Known(property) || !ranges[property] || property == refused) return false;
    values[property] = value;
    return true;
  }

  static bool Known(int32_t property) { return property >= 0 && property < kCameraPropertyCount; }

  bool available = true;
  int32_t refused = -1;  // the control whose writes the camera refuses
  std::array<std::optional<CameraControlRange>, kCameraPropertyCount> ranges;
  std::array<int32_t, kCameraPropertyCount> values{};
  std::vector<SetCall> sets;
};

// Sliders are found by object name, which the dialog sets to the control's setting name. A control
// without a row gives null.
QSlider* SliderOf(QDialog& dialog, const char* name) {
  return dialog.findChild<QSlider*>(QString::fromLatin1(name));
}

// The label's object name is the setting name with Value appended, such as GainValue. A missing
// label yields a text that no number can equal, so the comparison fails without dereferencing
// null.
QString ValueTextOf(QDialog& dialog, const char* name) {
  auto* label = dialog.findChild<QLabel*>(QString::fromLatin1(name) + QStringLiteral("Value"));
  return label ? label->text() : QStringLiteral("<no label>");
}

QPushButton* DefaultButtonOf(QDialog& dialog) {
  return dialog.findChild<QPushButton*>(QStringLiteral("defaultButton"));
}

// Each test gets a fresh fake camera, and as a fixture member it outlives the dialogs that are
// local to the test body. The aliases below reuse the fixture under a suite name for each topic.
class CameraPropertyDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { UiApp(); }
  FakeCameraControls camera;
};
using CameraPropertyDialog_Rows = CameraPropertyDialogTest;
using CameraPropertyDialog_Slider = CameraPropertyDialogTest;
using CameraPropertyDialog_Default = CameraPropertyDialogTest;
using CameraPropertyDialog_Refusal = CameraPropertyDialogTest;
using ShowCameraPropertyDialog_Modal = CameraPropertyDialogTest;

TEST(CameraPropertyDialog_SettingName, namesMembersAsTheSettingsDo) {
  // The position in the array is the property number, so the order matters: Brightness is 0 and
  // Gain is 9.
  const std::array<const char*, kCameraPropertyCount> expected = {
      "Brightness",  "Contrast",     "Hue",
      "Satuation",   "Sharpness",    "Gamma",
      "ColorEnable", "WhiteBalance", "BacklightCompensation",
      "Gain"};
  for (int32_t i = 0; i < kCameraPropertyCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(CameraPropertySettingName(i), expected[i]);
  }
  // The indexes just outside either end give null and not some placeholder text.
  EXPECT_EQ(CameraPropertySettingName(-1), nullptr);
  EXPECT_EQ(CameraPropertySettingName(kCameraPropertyCount), nullptr);
}

TEST_F(CameraPropertyDialog_Rows, oneSliderPerControlWithItsRangeAndCurrentValue) {
  CameraPropertyDialog dialog(camera, QStringLiteral("USB Camera"));
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("USB Camera"));
  // Ten properties less ColorEnable, which has no range, leave nine rows.
  EXPECT_EQ(dialog.RowCount(), 9);
  EXPECT_EQ(dialog.findChildren<QSlider*>().size(), 9);
  EXPECT_EQ(SliderOf(dialog, "ColorEnable"), nullptr);
  for (int32_t p = 0; p < kCameraPropertyCount; ++p) {
    if (!camera.ranges[p]) continue;
    const char* name = CameraPropertySettingName(p);
    SCOPED_TRACE(name);
    QSlider* slider = SliderOf(dialog, name);
    // Fatal, because the lines after it dereference the slider.
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->minimum(), camera.ranges[p]->min);
    EXPECT_EQ(slider->maximum(), camera.ranges[p]->max);
    EXPECT_EQ(slider->singleStep(), camera.ranges[p]->step);
    // The fake's values differ from its defaults: Gain has to show 30, not 0.
    EXPECT_EQ(slider->value(), camera.values[p]);
    EXPECT_EQ(ValueTextOf(dialog, name), QString::number(camera.values[p]));
  }
  // Placing the sliders at their starting values must not pass through the path that writes a
  // moved slider to the camera.
  EXPECT_TRUE(camera.sets.empty()) << "opening the dialog wrote to the camera";
}

TEST_F(CameraPropertyDialog_Rows, leavesOutControlsWithoutUsableRange) {
  struct Case {
    const char* what;
    CameraControlRange range;
    bool hasRow;
    int singleStep;
  };
  // A range of one value still gets a row, and a step of 0 becomes 1. Only a minimum above the
  // maximum, here 10 to 0, leaves the control out.
  const Case cases[] = {
      {"ordinary", {0, 10, 2, 4, kCameraControlManual}, true, 2},
      {"single value", {5, 5, 1, 5, kCameraControlManual}, true, 1},
      {"step 0 still moves by 1", {0, 10, 0, 4, kCameraControlManual}, true, 1},
      {"inverted range", {10, 0, 1, 4, kCameraControlManual}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Changed before the dialog is built, and each case builds its own dialog, so the rows reflect
    // this range.
    camera.ranges[kCameraGain] = c.range;
    camera.values[kCameraGain] = c.range.defaultValue;
    CameraPropertyDialog dialog(camera, QStringLiteral("cam"));
    QSlider* gain = SliderOf(dialog, "Gain");
    EXPECT_EQ(gain != nullptr, c.hasRow);
    // The other eight controls keep their rows in every case; only the Gain row comes and goes.
    EXPECT_EQ(dialog.RowCount(), c.hasRow ? 9 : 8);
    if (gain) {
      EXPECT_EQ(gain->singleStep(), c.singleStep);
    }
  }
}

TEST_F(CameraPropertyDialog_Slider, movingItWritesTheControlAtOnce) {
  CameraPropertyDialog dialog(camera, QStringLiteral("cam"));
  struct Case {
    int32_t property;
    int32_t value;
  };
  // Each value lies within its range and differs from the starting one, 33 against -10 for
  // Brightness. QSlider clamps values outside its range and signals only a real change, so other
  // values could test something else.
  const Case cases[] = {{kCameraBrightness, 33}, {kCameraWhiteBalance, 3210}, {kCameraGain, 100}};
  for (const Case& c : cases) {
    const char* name = CameraPropertySettingName(c.property);
    SCOPED_TRACE(name);
    camera.sets.clear();
    SliderOf(dialog, name)->setValue(c.value);
    // A single write per move: the slider and its label must not cause a second one.
    EXPECT_EQ(camera.sets, (std::vector<SetCall>{{c.property, c.value, kCameraControlManual}}));
    EXPECT_EQ(camera.values[c.property], c.value);
    EXPECT_EQ(ValueTextOf(dialog, name), QString::number(c.value));
  }
}

TEST_F(CameraPropertyDialog_Default, writesEveryDefaultAndMovesTheSliders) {
  // Set before the dialog opens, so the Sharpness slider already stands at 3. Setting it to 3
  // again sends no change signal, so a button that merely moved the sliders would skip this write.
  camera.values[kCameraSharpness] = camera.ranges[kCameraSharpness]->defaultValue;
  CameraPropertyDialog dialog(camera, QStringLiteral("cam"));
  QPushButton* button = DefaultButtonOf(dialog);
  ASSERT_NE(button, nullptr);
  button->click();

  std::vector<SetCall> expected;
  for (int32_t p = 0; p < kCameraPropertyCount; ++p) {
    if (!camera.ranges[p]) continue;
    // Sharpness already sat at its default: written all the same.
    expected.push_back({p, camera.ranges[p]->defaultValue, kCameraControlManual});
  }
  // One write per control, in ascending property order. Moving the sliders to the defaults must
  // not add writes of its own.
  EXPECT_EQ(camera.sets, expected);
  for (int32_t p = 0; p < kCameraPropertyCount; ++p) {
    if (!camera.ranges[p]) continue;
    const char* name = CameraPropertySettingName(p);
    SCOPED_TRACE(name);
    EXPECT_EQ(camera.values[p], camera.ranges[p]->defaultValue);
    EXPECT_EQ(SliderOf(dialog, name)->value(), camera.ranges[p]->defaultValue);
    EXPECT_EQ(ValueTextOf(dialog, name), QString::number(camera.ranges[p]->defaultValue));
  }
}

TEST_F(CameraPropertyDialog_Refusal, putsTheSliderBackWhereTheCameraReads) {
  // Gain opens at 30, and the fake still answers reads for it, so the dialog can find out the real
  // value after a refused write.
  camera.refused = kCameraGain;
  CameraPropertyDialog dialog(camera, QStringLiteral("cam"));
  QSlider* gain = SliderOf(dialog, "Gain");
  ASSERT_NE(gain, nullptr);
  gain->setValue(77);
  // Just the attempt with 77 is recorded: moving the slider back to 30 must not be sent to the
  // camera as another write.
  EXPECT_EQ(camera.sets, (std::vector<SetCall>{{kCameraGain, 77, kCameraControlManual}}));
  EXPECT_EQ(gain->value(), 30);
  EXPECT_EQ(ValueTextOf(dialog, "Gain"), QStringLiteral("30"));

  // The other rows still take their defaults.
  DefaultButtonOf(dialog)->click();
  // The default for Gain, 0, is refused as well and the slider returns to 30, while Brightness
  // goes from -10 to its default of 0. One refusal does not end the run through the controls.
  EXPECT_EQ(gain->value(), 30);
  EXPECT_EQ(camera.values[kCameraBrightness], 0);
  EXPECT_EQ(SliderOf(dialog, "Brightness")->value(), 0);
}

TEST_F(CameraPropertyDialog_Refusal, ofACameraGoneMidwayLeavesTheWrittenValueShown) {
  CameraPropertyDialog dialog(camera, QStringLiteral("cam"));
  // Switched off after the dialog was built, so the rows and their ranges already exist.
  camera.available = false;  // unplugged: writes and reads fail
  // Nothing to read back: the slider stays where it was moved.
  SliderOf(dialog, "Contrast")->setValue(10);
  EXPECT_EQ(SliderOf(dialog, "Contrast")->value(), 10);
  EXPECT_EQ(ValueTextOf(dialog, "Contrast"), QStringLiteral("10"));
  DefaultButtonOf(dialog)->click();
  // One attempt from the slider and nine from the button: failed writes do not stop the button
  // from trying the remaining controls.
  EXPECT_EQ(camera.sets.size(), 1u + 9u);
  // The slider shows the default of 32 although the camera never took it, as there is no reading
  // to go back to.
  EXPECT_EQ(SliderOf(dialog, "Contrast")->value(), 32);
}

TEST_F(ShowCameraPropertyDialog_Modal, showsNothingForACameraWithoutRows) {
  // Set before construction, so every range query fails and no row is made.
  camera.available = false;
  CameraPropertyDialog dialog(camera, QStringLiteral("cam"));
  EXPECT_EQ(dialog.RowCount(), 0);
  EXPECT_TRUE(dialog.findChildren<QSlider*>().isEmpty());
  // The button exists even without rows, but there is nothing for it to reset.
  EXPECT_FALSE(DefaultButtonOf(dialog)->isEnabled());

  // Guard: a modal loop wrongly entered is closed again, and the test fails.
  bool wasShown = false;
  // A zero timer fires only once an event loop runs. That is the modal loop if one is entered,
  // otherwise the processEvents call below.
  QTimer::singleShot(0, [&] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      wasShown = true;
      modal->close();
    }
  });
  EXPECT_FALSE(ShowCameraPropertyDialog(nullptr, camera, QStringLiteral("cam")));
  // Runs the pending timer while wasShown is still in scope. Left in the queue, it would fire
  // during a later test and could write through a dead reference.
  QApplication::processEvents();
  EXPECT_FALSE(wasShown);
}

TEST_F(ShowCameraPropertyDialog_Modal, runsModallyUntilClosed) {
  QString shownTitle;
  // -1 cannot be a real count, so it tells a timer that found no modal window from a dialog
  // without sliders.
  int shownSliders = -1;
  // Queued in advance because the call below blocks until the dialog closes; the timer then runs
  // inside its modal loop.
  QTimer::singleShot(0, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    shownTitle = modal->windowTitle();
    shownSliders = static_cast<int>(modal->findChildren<QSlider*>().size());
    auto* box = modal->findChild<QDialogButtonBox*>();
    // The Close button is the path under test. If it is missing, the window is closed directly so
    // that the run does not hang.
    if (box && box->button(QDialogButtonBox::Close)) {
      box->button(QDialogButtonBox::Close)->click();
    } else {
      modal->close();
    }
  });
  // True means that the dialog was shown and has been closed, in contrast to the false returned
  // when there are no rows.
  EXPECT_TRUE(ShowCameraPropertyDialog(nullptr, camera, QStringLiteral("Front Camera")));
  EXPECT_EQ(shownTitle, QStringLiteral("Front Camera"));
  EXPECT_EQ(shownSliders, 9);
}

}  // namespace
}  // namespace lumeno::capture
