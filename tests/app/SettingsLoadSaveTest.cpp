// LoadSettings and SaveSettings on real files: the calibration, the pen
// switch, bad hand-edited calibration data, and the order and text of a save.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FreshProcess.h"
#include "SettingsFileTest.h"
#include "TraceLog.h"
#include "platform/messages.h"
#include "platform/ui.h"

using lumeno::test::SettingsFileTest;

namespace {

// A side x side grid over a 640 x 480 camera (in sixteenths) under the affine
// map screen = camera / 10 + (20, 10).
std::vector<CalibPointPair> AffinePairs(int side) {
  std::vector<CalibPointPair> pairs;
  // The grid begins at (1600, 1200) and spans 6400 x 4800, so it stays inside the 10240 x 7680
  // sixteenths of the camera. For side 5 the steps are 1600 and 1200, for side 3 they are 3200 and
  // 2400. The side must be at least 2, or the division is by zero.
  const int stepX = 6400 / (side - 1), stepY = 4800 / (side - 1);
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j) {
      // For the sides used here, 3 and 5, the coordinates are multiples of 10, so the divisions
      // below lose nothing and a fit can be compared exactly. The first pair is screen (180, 130)
      // for camera (1600, 1200).
      const int cx = 1600 + stepX * i, cy = 1200 + stepY * j;
      pairs.push_back({cx / 10 + 20, cy / 10 + 10, cx, cy});
    }
  return pairs;
}

// Encodes the raw bytes of the pairs as the profile functions store a struct: two hex digits for
// each byte and two more for a checksum. These are plain ASCII, so narrowing character by
// character is lossless.
std::string StructText(const std::vector<CalibPointPair>& pairs) {
  const std::wstring text =
      lumeno::platform::profile::EncodeStruct(pairs.data(), pairs.size() * sizeof(CalibPointPair));
  return std::string(text.begin(), text.end());
}

// A [Calibrate] section as the program stores it, with the pair count given
// separately so that tests can make it disagree with the data.
std::string CalibrateSection(const std::string& count, const std::string& data) {
  // The text ends with a line break and leaves [Calibrate] open, so a caller can append more keys
  // to the section or start a new one.
  return "[Calibrate]\nCalibrateImageWidth=640\nCalibrateImageHeight=480\n"
         "CalibrateScreenWidth=1024\nCalibrateScreenHeight=768\nCalibratePtNumber=" +
         count + "\nCalibrateData=" + data + "\n";
}

std::string CalibrateSection(const std::string& count, const std::vector<CalibPointPair>& pairs) {
  return CalibrateSection(count, StructText(pairs));
}

// The state of a set that no calibration was loaded into: 25 zero pairs, no correction and no
// deviation.
void ExpectInitialSet(const CalibrationSet& set) {
  EXPECT_EQ(set.Pairs(), std::vector<CalibPointPair>(25, CalibPointPair{}));
  EXPECT_TRUE(set.CorrectionPairs().empty());
  EXPECT_FALSE(set.CorrectionValid());
  EXPECT_EQ(set.ImageSize().cx, 0);
  // Unlike the image size, the screen size does not start at zero but at that of the current
  // display.
  EXPECT_EQ(set.ScreenSize().cx, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(set.DeviationX(), 0);
  EXPECT_EQ(set.DeviationY(), 0);
}

class Settings_Load : public SettingsFileTest {};
class Settings_Save : public SettingsFileTest {};

TEST_F(Settings_Load, fileWithoutCalibrateStartsUncalibrated) {
  WriteSettings("[Settings]\nY_Threshold=180\n[Advanced Settings]\nX Deviation Correct Value=5\n");
  // Starts from the opposite value, so that the 0 expected below can only come from the load.
  PenControlEnabled.store(1);
  AppSettings settings;
  settings.camera.gamma = 7;
  settings.camera.brightness = 9;
  LoadSettings(settings);
  EXPECT_EQ(PenControlEnabled.load(), 0);
  EXPECT_EQ(settings.camera.gamma, 40);
  EXPECT_EQ(settings.camera.brightness, 9) << "only the gamma is set";
  EXPECT_EQ(settings.yThreshold, 180);
  EXPECT_EQ(settings.yThresholdCopy, 180);
  EXPECT_EQ(settings.xDeviation, 5);
  // The deviation of 5 reaches the settings but not the set, whose deviation stays 0 while there
  // is no calibration.
  ExpectInitialSet(CalibrationSet::Instance());
}

TEST_F(Settings_Load, missingFileGivesTheDefaults) {
  AppSettings settings;
  LoadSettings(settings);
  // Starts from a default AppSettings and lists the fields that a load fills in. Fields not listed
  // must keep their default.
  AppSettings expected;
  expected.favoriteVideoFormat = L"640 X 480 YUY2";
  expected.yThreshold = 200;
  expected.camera.gamma = 40;
  expected.clutterInflationRadius = 1;
  expected.firstGuideLineRow = 150;
  expected.firstGuideLineVisible = 1;
  expected.secondGuideLineRow = 350;
  expected.secondGuideLineVisible = 1;
  expected.spotProportion = 40;
  expected.eraserMultiples = 4;
  expected.fixedBlobTime = 5;
  expected.touchType = kTouchTypeFinger;
  expected.expectedBrightness = 80;
  expected.autoMaskThreshold = 200;
  expected.yThresholdCopy = 200;
  EXPECT_EQ(settings, expected);
  EXPECT_EQ(PenControlEnabled.load(), 0);
  // A load must not create the file.
  EXPECT_FALSE(std::filesystem::exists(file_));
}

TEST_F(Settings_Load, storedCalibrationIsFittedAndTurnsPenControlOn) {
  const std::vector<CalibPointPair> pairs = AffinePairs(5);
  WriteSettings(CalibrateSection("25", pairs) +
                "[Advanced Settings]\nX Deviation Correct Value=3\nY Deviation Correct Value=-4\n");
  AppSettings settings;
  settings.camera.gamma = 7;
  LoadSettings(settings);
  EXPECT_EQ(PenControlEnabled.load(), 1);
  EXPECT_EQ(settings.camera.gamma, 7) << "a calibrated start keeps the working gamma";
  const CalibrationSet& set = CalibrationSet::Instance();
  EXPECT_EQ(set.Pairs(), pairs);
  EXPECT_EQ(set.ImageSize().cx, 640);
  EXPECT_EQ(set.ImageSize().cy, 480);
  EXPECT_EQ(set.ScreenSize().cx, 1024);
  EXPECT_EQ(set.ScreenSize().cy, 768);
  EXPECT_EQ(set.DeviationX(), 3);
  EXPECT_EQ(set.DeviationY(), -4);
  // The affine map fits the pairs exactly, so each mapped point is the stored one moved by the
  // deviation: camera (1600, 1200) gives (180, 130), and with 3 and -4 it becomes (183, 126).
  for (const CalibPointPair& p : pairs) {
    const POINT s = set.MapToScreen({p.cameraX16, p.cameraY16});
    EXPECT_EQ(s.x, p.screenX + 3);
    EXPECT_EQ(s.y, p.screenY - 4);
  }
}

// The pen switch needs both a calibration that can be fitted and mouse control that is not
// disabled.
TEST_F(Settings_Load, disabledMouseControlKeepsPenControlOff) {
  WriteSettings(CalibrateSection("9", AffinePairs(3)) +
                "[Settings]\nDisableLumenoMouseControl=yes\n");
  AppSettings settings;
  LoadSettings(settings);
  EXPECT_EQ(PenControlEnabled.load(), 0);
  EXPECT_EQ(CalibrationSet::Instance().Pairs(), AffinePairs(3)) << "the calibration still loads";
}

// Counts no real calibration has are no calibration: nothing is allocated
// for them and the program starts as if none were stored.
TEST_F(Settings_Load, unusablePairCountsLoadNoCalibration) {
  // Covers zero and negative counts, a word, one more than the largest accepted count of 4096,
  // both ends of the signed 32-bit range and two numbers beyond it.
  for (const char* count : {"-1", "0", "-2", "none", "4097", "2147483647", "-2147483648",
                            "4294967295", "99999999999"}) {
    SCOPED_TRACE(count);
    ResetProcessState();
    // Must follow the reset, which could otherwise undo it. The 0 expected below then comes from
    // the load.
    PenControlEnabled.store(1);
    WriteSettings(CalibrateSection(count, AffinePairs(3)));
    AppSettings settings;
    LoadSettings(settings);
    EXPECT_EQ(PenControlEnabled.load(), 0);
    EXPECT_EQ(settings.camera.gamma, 40);
    ExpectInitialSet(CalibrationSet::Instance());
  }
}

// There is no CalibrateData here, so the count alone decides the length and the pairs are zero.
// The gamma stays at 7: it is set to 40 when no calibration is stored, not when a stored one
// cannot be fitted.
TEST_F(Settings_Load, largestPairCountIsStillLoaded) {
  WriteSettings("[Calibrate]\nCalibratePtNumber=4096\n");
  AppSettings settings;
  settings.camera.gamma = 7;
  LoadSettings(settings);
  EXPECT_EQ(CalibrationSet::Instance().Pairs(),
            std::vector<CalibPointPair>(4096, CalibPointPair{}));
  EXPECT_EQ(PenControlEnabled.load(), 0) << "zero pairs cannot be fitted";
  EXPECT_EQ(settings.camera.gamma, 7);
}

// The data counts only if its length matches the pair count and its checksum is right. Otherwise
// the set gets as many zero pairs as the count says: nine stored pairs are 144 bytes, but a count
// of 10 asks for 160.
TEST_F(Settings_Load, unreadableDataLeavesZeroPairs) {
  const std::vector<CalibPointPair> nine = AffinePairs(3);
  std::string wrongSum = StructText(nine);
  // Changes the last digit of the checksum to another valid hex digit, so the length and the
  // alphabet remain right and only the sum is wrong.
  wrongSum.back() = wrongSum.back() == '0' ? '1' : '0';
  struct Case {
    const char* name;
    std::string text;
    // Expected number of pairs, which follows the count key and not the stored data.
    size_t pairs;
  };
  const Case cases[] = {
      {"more pairs than stored", CalibrateSection("10", nine), 10},
      {"fewer pairs than stored", CalibrateSection("8", nine), 8},
      {"wrong sum", CalibrateSection("9", wrongSum), 9},
      {"no data", "[Calibrate]\nCalibratePtNumber=9\n", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the calibration of the previous case, which would otherwise still be in the shared
    // instance.
    ResetProcessState();
    WriteSettings(c.text);
    AppSettings settings;
    LoadSettings(settings);
    EXPECT_EQ(CalibrationSet::Instance().Pairs(),
              std::vector<CalibPointPair>(c.pairs, CalibPointPair{}));
    EXPECT_EQ(PenControlEnabled.load(), 0);
  }
}

TEST_F(Settings_Load, correctionNeedsTheFlagAndExactlyFourRecords) {
  const std::vector<CalibPointPair> four = {
      {10, 20, 1000, 2000}, {900, 20, 9000, 2000}, {10, 700, 1000, 7000}, {900, 700, 9000, 7000}};
  std::vector<CalibPointPair> three(four.begin(), four.begin() + 3), five = four;
  five.push_back({1, 2, 3, 4});
  struct Case {
    const char* name;
    const char* flag;  // null: no flag key
    std::vector<CalibPointPair> records;
    bool loaded;
  };
  const Case cases[] = {
      {"Yes and four records", "Yes", four, true},
      {"yes in lower case", "yes", four, true},
      {"three records", "Yes", three, false},
      {"five records", "Yes", five, false},
      {"flag No", "No", four, false},
      {"no flag", nullptr, four, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetProcessState();
    // Both correction keys are appended to the still open [Calibrate] section. The calibration
    // itself is valid in each case, so a rejected correction has its cause in the flag or the
    // record count.
    std::string text =
        CalibrateSection("9", AffinePairs(3)) + "ManualCorrectData=" + StructText(c.records) + "\n";
    if (c.flag) text += std::string("IsValidManualCorrectData=") + c.flag + "\n";
    WriteSettings(text);
    AppSettings settings;
    LoadSettings(settings);
    const CalibrationSet& set = CalibrationSet::Instance();
    EXPECT_EQ(set.CorrectionValid(), c.loaded);
    // A refused correction leaves no records behind, not even the readable ones.
    EXPECT_EQ(set.CorrectionPairs(), c.loaded ? four : std::vector<CalibPointPair>{});
  }
}

// The limit of 20 either way applies to the calibration set. The settings keep the 35 and -35 of
// the file, so a load followed by a save does not replace the user's numbers.
TEST_F(Settings_Load, deviationIsAppliedClampedButSavedAsRead) {
  WriteSettings(CalibrateSection("9", AffinePairs(3)) +
                "[Advanced Settings]\nX Deviation Correct Value=35\n"
                "Y Deviation Correct Value=-35\n");
  AppSettings settings;
  LoadSettings(settings);
  const CalibrationSet& set = CalibrationSet::Instance();
  EXPECT_EQ(set.DeviationX(), 20);
  EXPECT_EQ(set.DeviationY(), -20);
  EXPECT_EQ(settings.xDeviation, 35);
  EXPECT_EQ(settings.yDeviation, -35);
  SaveSettings(settings);
  EXPECT_EQ(Raw(L"Advanced Settings", L"X Deviation Correct Value"), L"35");
  EXPECT_EQ(Raw(L"Advanced Settings", L"Y Deviation Correct Value"), L"-35");
}

// Two pairs without data load as zero pairs and cannot be fitted, so the 9 from the file is not
// passed on to the set.
TEST_F(Settings_Load, failedFitAppliesNoDeviation) {
  WriteSettings(
      "[Calibrate]\nCalibratePtNumber=2\n[Advanced Settings]\n"
      "X Deviation Correct Value=9\n");
  AppSettings settings;
  LoadSettings(settings);
  EXPECT_EQ(PenControlEnabled.load(), 0);
  EXPECT_EQ(CalibrationSet::Instance().DeviationX(), 0);
}

// A settings file saved by a Windows editor as UTF-16 with CRLF loads exactly
// like the same text in UTF-8.
TEST_F(Settings_Load, windowsUtf16FileLoadsLikeItsUtf8Twin) {
  // The device path holds one letter that takes two bytes in UTF-8 and a sign that takes three, so
  // a load that treats bytes as characters would show.
  const std::u16string head16 =
      u"[Settings]\r\nY_Threshold=190\r\nDisableLumenoMouseControl=No\r\n\r\n[Device]\r\n"
      u"FavoriteDevicePath=\\\\?\\usb#vid_a088&pid_0820&mi_00#K\u00E4mera\u20AC\r\n"
      u"FavoriteVideoFormat=800 X 600 MJPG\r\n\r\n[Advanced Settings]\r\n"
      u"First Guide Line Visible=NO\r\nSpot Proportion=55\r\nThe Software Type=3D\r\n"
      u"X Deviation Correct Value=-3\r\nRecordVideo=YES\r\n\r\n[AutoMask]\r\n"
      u"AutoMaskDetectThreshold=170\r\n\r\n";
  const std::u8string head8 =
      u8"[Settings]\r\nY_Threshold=190\r\nDisableLumenoMouseControl=No\r\n\r\n[Device]\r\n"
      u8"FavoriteDevicePath=\\\\?\\usb#vid_a088&pid_0820&mi_00#K\u00E4mera\u20AC\r\n"
      u8"FavoriteVideoFormat=800 X 600 MJPG\r\n\r\n[Advanced Settings]\r\n"
      u8"First Guide Line Visible=NO\r\nSpot Proportion=55\r\nThe Software Type=3D\r\n"
      u8"X Deviation Correct Value=-3\r\nRecordVideo=YES\r\n\r\n[AutoMask]\r\n"
      u8"AutoMaskDetectThreshold=170\r\n\r\n";
  std::string calibrate = CalibrateSection("25", AffinePairs(5));
  std::string crlf;
  // CalibrateSection ends its lines with a bare line feed; this turns them into the CRLF of the
  // rest of the text.
  for (char c : calibrate) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::u16string all16 = head16;
  std::u8string all8 = head8;
  // The section is pure ASCII, so a plain cast of each character is right for both encodings.
  for (char c : crlf) {
    all16 += static_cast<char16_t>(c);
    all8 += static_cast<char8_t>(c);
  }

  ASSERT_TRUE(lumeno::test::WriteFileBytes(file_, lumeno::test::Utf8Bytes(all8)));
  AppSettings fromUtf8;
  LoadSettings(fromUtf8);
  // Copied, not referenced: the second load writes into the same shared instance.
  const std::vector<CalibPointPair> pairs8 = CalibrationSet::Instance().Pairs();
  const int32_t pen8 = PenControlEnabled.load();

  ResetProcessState();
  ASSERT_TRUE(lumeno::test::WriteFileBytes(file_, lumeno::test::Utf16Bytes(all16)));
  AppSettings fromUtf16;
  LoadSettings(fromUtf16);
  // Equality alone would also hold if both loads fell back to the defaults, so the values are
  // compared with the text further down.
  EXPECT_EQ(fromUtf16, fromUtf8);
  EXPECT_EQ(CalibrationSet::Instance().Pairs(), pairs8);
  EXPECT_EQ(PenControlEnabled.load(), pen8);

  // And both read what the file says.
  EXPECT_EQ(fromUtf8.favoriteDevicePath, L"\\\\?\\usb#vid_a088&pid_0820&mi_00#K\u00E4mera\u20AC");
  EXPECT_EQ(fromUtf8.favoriteVideoFormat, L"800 X 600 MJPG");
  EXPECT_EQ(fromUtf8.yThreshold, 190);
  EXPECT_EQ(fromUtf8.firstGuideLineVisible, 0);
  EXPECT_EQ(fromUtf8.spotProportion, 55);
  // The file value 3D means the pen type, and a save writes it back as 3D.
  EXPECT_EQ(fromUtf8.touchType, kTouchTypePen);
  EXPECT_EQ(fromUtf8.xDeviation, -3);
  EXPECT_EQ(fromUtf8.recordVideo, 1);
  EXPECT_EQ(fromUtf8.autoMaskThreshold, 170);
  EXPECT_EQ(pairs8, AffinePairs(5));
  EXPECT_EQ(pen8, 1);
}

// Values for a round trip. Nearly all differ from what a load of a missing file gives, so a key
// that is not written or not read shows up. The camera values are left alone, as a save writes no
// key for them.
AppSettings SampleSettings() {
  AppSettings s;
  s.favoriteDevicePath = L"\\\\?\\usb#vid_a088&pid_0820&mi_00#1-2#{65e8773d}";
  s.favoriteVideoFormat = L"1280 X 720 MJPG";
  s.yThreshold = 222;
  // Must equal yThreshold: the file has one key for both, and a load fills both from it.
  s.yThresholdCopy = 222;
  s.clutterInflationRadius = 3;
  s.firstGuideLineRow = 120;
  s.firstGuideLineVisible = 0;
  s.secondGuideLineRow = 400;
  s.secondGuideLineVisible = 1;
  s.xDeviation = -7;
  s.yDeviation = 8;
  s.spotProportion = 60;
  s.eraserMultiples = 6;
  s.fixedBlobTime = 20;
  s.touchType = kTouchTypePen;
  s.expectedBrightness = 100;
  s.autoMaskThreshold = 150;
  s.recordVideo = 1;
  return s;
}

TEST_F(Settings_Save, writesKeysInTheirOrder) {
  CalibrationSet& set = CalibrationSet::Instance();
  set.SetImageSize(640, 480);
  set.SetScreenSize(1920, 1080);
  // Without a correction the save would leave out ManualCorrectData, and the list of names below
  // would not match.
  set.SetCorrection(std::vector<CalibPointPair>(4, CalibPointPair{1, 2, 3, 4}));
  SaveSettings(SampleSettings());
  using NameList = std::vector<std::wstring>;
  // A null section asks for the names of the sections, in file order.
  EXPECT_EQ(Names(nullptr),
            (NameList{L"Settings", L"Device", L"Advanced Settings", L"Calibrate", L"AutoMask"}));
  // DisableLumenoMouseControl is read by a load but is not among the keys a save writes.
  EXPECT_EQ(Names(L"Settings"), NameList{L"Y_Threshold"});
  EXPECT_EQ(Names(L"Device"), (NameList{L"FavoriteDevicePath", L"FavoriteVideoFormat"}));
  EXPECT_EQ(Names(L"Advanced Settings"),
            (NameList{L"Clutter Masking Area Inflation Radius", L"First Guide Line Y Pos",
                      L"First Guide Line Visible", L"Second Guide Line Y Pos",
                      L"Second Guide Line Visible", L"Spot Proportion", L"Eraser multiples",
                      L"Set FixedBlob Time", L"X Deviation Correct Value",
                      L"Y Deviation Correct Value", L"The Software Type", L"RecordVideo"}));
  EXPECT_EQ(
      Names(L"Calibrate"),
      (NameList{L"AutoCalibrateExptecedBrightness", L"CalibrateImageWidth", L"CalibrateImageHeight",
                L"CalibrateScreenWidth", L"CalibrateScreenHeight", L"CalibratePtNumber",
                L"CalibrateData", L"ManualCorrectData", L"IsValidManualCorrectData"}));
  EXPECT_EQ(Names(L"AutoMask"), NameList{L"AutoMaskDetectThreshold"});

  EXPECT_EQ(Raw(L"Settings", L"Y_Threshold"), L"222");
  EXPECT_EQ(Raw(L"Advanced Settings", L"First Guide Line Visible"), L"NO");
  EXPECT_EQ(Raw(L"Advanced Settings", L"Second Guide Line Visible"), L"YES");
  EXPECT_EQ(Raw(L"Advanced Settings", L"The Software Type"), L"3D");
  EXPECT_EQ(Raw(L"Advanced Settings", L"RecordVideo"), L"YES");
  EXPECT_EQ(Raw(L"Calibrate", L"CalibrateScreenWidth"), L"1920");
  // No pairs were set in this test; these are the 25 zero pairs of the initial set.
  EXPECT_EQ(Raw(L"Calibrate", L"CalibratePtNumber"), L"25");
  // 400 bytes make 800 hex digits, and the checksum adds two. The four correction pairs below make
  // 64 bytes, so 128 digits and two.
  EXPECT_EQ(Raw(L"Calibrate", L"CalibrateData").size(), 802u) << "25 pairs of 16 bytes";
  EXPECT_EQ(Raw(L"Calibrate", L"ManualCorrectData").size(), 130u);
  EXPECT_EQ(Raw(L"Calibrate", L"IsValidManualCorrectData"), L"Yes");
}

TEST_F(Settings_Save, withoutCorrectionWritesOnlyTheFlag) {
  // KEEP is only a marker that shows whether the save touched the key. Old data may stay, since a
  // load ignores it when the flag is No.
  WriteSettings("[Calibrate]\nManualCorrectData=KEEP\nIsValidManualCorrectData=Yes\n");
  SaveSettings(SampleSettings());
  EXPECT_EQ(Raw(L"Calibrate", L"IsValidManualCorrectData"), L"No");
  EXPECT_EQ(Raw(L"Calibrate", L"ManualCorrectData"), L"KEEP");
}

TEST_F(Settings_Save, savedSettingsLoadBack) {
  CalibrationSet& set = CalibrationSet::Instance();
  set.SetImageSize(640, 480);
  set.SetScreenSize(1024, 768);
  set.SetPairs(AffinePairs(5));
  const std::vector<CalibPointPair> correction = {
      {30, 20, 1000, 1000}, {800, 20, 8000, 1000}, {30, 600, 1000, 6000}, {800, 600, 8000, 6000}};
  set.SetCorrection(correction);
  const AppSettings saved = SampleSettings();
  SaveSettings(saved);

  // Forgets the calibration in memory, so that what is compared below comes from the file. The
  // reference set still names the shared instance that the load fills.
  ResetProcessState();
  AppSettings loaded;
  LoadSettings(loaded);
  EXPECT_EQ(loaded, saved);
  EXPECT_EQ(set.Pairs(), AffinePairs(5));
  EXPECT_EQ(set.CorrectionPairs(), correction);
  EXPECT_TRUE(set.CorrectionValid());
  EXPECT_EQ(set.ImageSize().cx, 640);
  EXPECT_EQ(set.ScreenSize().cy, 768);
  // Both deviations lie within the limit of 20 and so arrive unchanged.
  EXPECT_EQ(set.DeviationX(), -7);
  EXPECT_EQ(set.DeviationY(), 8);

  // A second save of what was loaded changes nothing in the file.
  const std::string before = lumeno::test::ReadAllText(file_);
  SaveSettings(loaded);
  EXPECT_EQ(lumeno::test::ReadAllText(file_), before);
}

// The whole load takes one read of the file, not one per key: a large file
// read some thirty times is what made start-up crawl.
TEST_F(Settings_Load, opensTheFileOnce) {
  WriteSettings("[Settings]\nY_Threshold=180\n" + CalibrateSection("25", AffinePairs(5)) +
                "IsValidManualCorrectData=Yes\n");
  // The watch begins after WriteSettings, so the opens of that write are not counted. IN_NONBLOCK
  // makes the read below fail on an empty queue, which ends the loop instead of hanging the test.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // Each open is followed by its close, so that the kernel, which merges an
  // event with an identical one queued just before, reports every open.
  ASSERT_GE(::inotify_add_watch(watch, file_.c_str(), IN_OPEN | IN_CLOSE), 0);
  AppSettings settings;
  LoadSettings(settings);
  // Shows that the load really read the file, and did so through the one open counted below.
  EXPECT_EQ(settings.yThreshold, 180);
  EXPECT_EQ(PenControlEnabled.load(), 1);
  int opens = 0;
  // The buffer is read as inotify_event structures and must be aligned for them.
  alignas(inotify_event) char events[4096];
  for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      opens += (event->mask & IN_OPEN) != 0;
      // Events vary in size: the fixed part is followed by len bytes of name, so the next one
      // starts after both.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  ::close(watch);
  EXPECT_EQ(opens, 1);
}

// A damaged settings file of 17 MiB (sparse) is refused: the load gives the
// defaults at once and says why in the trace.
TEST_F(Settings_Load, fileAbove16MiBIsRefusedWithATraceLine) {
  WriteSettings("[Settings]\nY_Threshold=180\n");
  // Growing the file leaves a hole, which takes hardly any disk space. The valid text stays at its
  // start, so a load that did read it would give 180 instead of the default 200.
  std::filesystem::resize_file(file_, uintmax_t{17} << 20);
  const std::filesystem::path log = tmp_.path() / "Lumeno.log";
  // The trace is started and stopped in a process of its own. The function returns an empty string
  // for success, or else what went wrong.
  EXPECT_IN_FRESH_PROCESS([&]() -> std::string {
    if (!lumeno::app::StartTrace(log.string())) return "no trace";
    AppSettings settings;
    LoadSettings(settings);
    // Stops the trace before the log is read back.
    lumeno::app::StopTrace();
    if (settings.yThreshold != 200) return "the file was read";
    const std::string trace = lumeno::test::ReadAllText(log);
    if (trace.find("Settings.ini is larger than 16 MiB") == std::string::npos)
      return "no trace line: " + trace;
    return "";
  });
}

}  // namespace
