// The per-key readers and writers of the settings file: defaults, decoding of
// hand-edited values and the text each writer stores.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include "SettingsFileTest.h"

using lumeno::test::SettingsFileTest;

namespace {

using Reader = std::function<int64_t()>;

// The key only labels a failure; the lookup itself happens inside the reader. A row whose label
// and reader disagree would therefore still pass, so keep the two in step by hand.
struct DefaultCase {
  const char* key;
  // The readers give int, bool, unsigned and enum results. Widening them to int64_t lets one
  // signature hold them without losing a sign or a high bit.
  Reader read;
  int64_t expected;
};

// The class adds nothing of its own and exists to give these tests a suite name. The paths file_
// and tmp_ and the helpers WriteSettings and Raw come from the base fixture.
class Settings_Keys : public SettingsFileTest {};

// Nothing may write settings before or between these reads, because each row stands for a key that
// has no file behind it.
TEST_F(Settings_Keys, missingFileGivesEveryDefault) {
  // CalibratePtNumber defaults to -1, which keeps "never stored" apart from a stored count of 0.
  // The locale reader has no fixed default: it returns the fallback its caller passes, so 0x0409
  // appears both as argument and as expected value.
  const DefaultCase cases[] = {
      {"Y_Threshold", [] { return ReadYThreshold(); }, 200},
      {"DisableLumenoMouseControl", [] { return ReadDisableLumenoMouseControl(); }, 0},
      {"VideoParamsType", [] { return ReadVideoParamsType(); }, 0},
      {"IsFingerTouchDevice", [] { return ReadIsFingerTouchDevice(); }, 0},
      {"ManualCalibratePtNumInEachRow", [] { return ReadManualCalibratePtNumInEachRow(); }, 5},
      {"ManualCalibratePtNumInEachCol", [] { return ReadManualCalibratePtNumInEachCol(); }, 5},
      {"CalibrateImageWidth", [] { return ReadCalibrateImageWidth(); }, 640},
      {"CalibrateImageHeight", [] { return ReadCalibrateImageHeight(); }, 480},
      {"CalibrateScreenWidth", [] { return ReadCalibrateScreenWidth(); }, 1024},
      {"CalibrateScreenHeight", [] { return ReadCalibrateScreenHeight(); }, 768},
      {"CalibratePtNumber", [] { return ReadCalibratePtNumber(); }, -1},
      {"IsValidManualCorrectData", [] { return ReadIsValidManualCorrectData(); }, 0},
      {"AutoCalibrateExptecedBrightness", [] { return ReadAutoCalibrateExpectedBrightness(); }, 80},
      {"AutoCalibrateMaskAreaSwellSize", [] { return ReadAutoCalibrateMaskAreaSwellSize(); }, 1},
      {"Clutter Masking Area Inflation Radius",
       [] { return ReadClutterMaskingAreaInflationRadius(); }, 1},
      {"First Guide Line Y Pos", [] { return ReadFirstGuideLineYPos(); }, 150},
      {"First Guide Line Visible", [] { return ReadFirstGuideLineVisible(); }, 1},
      {"Second Guide Line Y Pos", [] { return ReadSecondGuideLineYPos(); }, 350},
      {"Second Guide Line Visible", [] { return ReadSecondGuideLineVisible(); }, 1},
      {"Spot Proportion", [] { return ReadSpotProportion(); }, 40},
      {"Eraser multiples", [] { return ReadEraserMultiples(); }, 4},
      {"Set FixedBlob Time", [] { return ReadSetFixedBlobTime(); }, 5},
      {"X Deviation Correct Value", [] { return ReadXDeviationCorrectValue(); }, 0},
      {"Y Deviation Correct Value", [] { return ReadYDeviationCorrectValue(); }, 0},
      {"The Software Type", [] { return ReadTheSoftwareType(); }, kTouchTypeFinger},
      {"RecordVideo", [] { return ReadRecordVideo(); }, 0},
      {"AutoMaskDetectThreshold", [] { return ReadAutoMaskDetectThreshold(); }, 200},
      {"CheckCalibrateProcess", [] { return ReadCheckCalibrateProcess(); }, 0},
      {"DebugMode", [] { return ReadDebugMode(); }, 0},
      {"DebugLevel", [] { return ReadDebugLevel(); }, 0},
      {"SaveIntermediateFile", [] { return ReadSaveIntermediateFile(); }, 0},
      {"MinimumWidth", [] { return ReadMinimumWidth(); }, 3},
      {"MinimumHeight", [] { return ReadMinimumHeight(); }, 1},
      {"Locale Identifier", [] { return ReadLocaleIdentifier(0x0409); }, 0x0409},
  };
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports each wrong
  // default under its key.
  for (const DefaultCase& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(c.read(), c.expected);
  }
  // These two readers return wide text, which the integer table cannot hold, so they are checked
  // separately.
  EXPECT_EQ(ReadFavoriteDevicePath(), L"");
  EXPECT_EQ(ReadFavoriteVideoFormat(), L"640 X 480 YUY2");
  // This check has to come after the reads above, since it shows that none of them stored its
  // default as a side effect.
  EXPECT_FALSE(std::filesystem::exists(file_)) << "reading created the file";
}

// Each row carries a section header and one key, so a row does not depend on what an earlier one
// wrote.
struct EditedCase {
  const char* name;
  const char* file;
  Reader read;
  int64_t expected;
};

// The keys do not share one set of decoding rules: an empty value, a 0 or a word can mean
// different things from key to key. The rows fix those differences, so making the readers uniform
// would change how existing files are read.
TEST_F(Settings_Keys, decodesHandEditedValues) {
  // Values above 255 are capped, and the number is taken as unsigned before the cap: -1 becomes
  // huge and ends as 255, not 0. Text without digits gives 0, while an empty value counts as
  // missing and gives 200.
  const Reader yThreshold = [] { return ReadYThreshold(); };
  // This flag is true unless the text is "no", so even 0 and an empty value leave the guide line
  // visible.
  const Reader firstVisible = [] { return ReadFirstGuideLineVisible(); };
  // The opposite rule to the guide lines: the value must be "yes" to turn recording on, and 1
  // leaves it off.
  const Reader recordVideo = [] { return ReadRecordVideo(); };
  // "3d" selects the pen in either letter case. Other text falls back to the finger, even the word
  // "pen".
  const Reader softwareType = [] { return ReadTheSoftwareType(); };
  // The value is cut to three characters before it is compared. "Yesterday" is seen as "Yes" and
  // counts as true, while "Y" is too short to match.
  const Reader correctValid = [] { return ReadIsValidManualCorrectData(); };
  // The value is stored as text and its leading number is parsed: 12px gives 12, left gives 0, and
  // 99999999999 stops at INT32_MAX instead of wrapping.
  const Reader xDeviation = [] { return ReadXDeviationCorrectValue(); };
  // A value that is present but not a number gives 0, whereas a missing key gives -1, so callers
  // can tell the two apart.
  const Reader ptNumber = [] { return ReadCalibratePtNumber(); };
  // Compare the two empty values: Y_Threshold= falls back to its default 200, but Spot Proportion=
  // gives 0 although its default is 40. The second key is present, so its empty text is parsed as
  // a number.
  const EditedCase cases[] = {
      {"Y threshold 300 reads 255", "[Settings]\nY_Threshold=300\n", yThreshold, 255},
      {"Y threshold 256 reads 255", "[Settings]\nY_Threshold=256\n", yThreshold, 255},
      {"Y threshold 255 stays", "[Settings]\nY_Threshold=255\n", yThreshold, 255},
      {"Y threshold -1 is huge unsigned", "[Settings]\nY_Threshold=-1\n", yThreshold, 255},
      {"Y threshold 0 stays", "[Settings]\nY_Threshold=0\n", yThreshold, 0},
      {"Y threshold text reads 0", "[Settings]\nY_Threshold=high\n", yThreshold, 0},
      {"Y threshold empty is the default", "[Settings]\nY_Threshold=\n", yThreshold, 200},
      {"Y threshold key case", "[settings]\ny_threshold=99\n", yThreshold, 99},
      {"guide line \"no\" is false", "[Advanced Settings]\nFirst Guide Line Visible=no\n",
       firstVisible, 0},
      {"guide line 0 is true", "[Advanced Settings]\nFirst Guide Line Visible=0\n", firstVisible,
       1},
      {"guide line empty is true", "[Advanced Settings]\nFirst Guide Line Visible=\n", firstVisible,
       1},
      {"record video \"yes\"", "[Advanced Settings]\nRecordVideo=yes\n", recordVideo, 1},
      {"record video 1 is false", "[Advanced Settings]\nRecordVideo=1\n", recordVideo, 0},
      {"software type \"3d\" is the pen", "[Advanced Settings]\nThe Software Type=3d\n",
       softwareType, kTouchTypePen},
      {"software type \"FP\" is the finger", "[Advanced Settings]\nThe Software Type=FP\n",
       softwareType, kTouchTypeFinger},
      {"software type other text is the finger", "[Advanced Settings]\nThe Software Type=pen\n",
       softwareType, kTouchTypeFinger},
      {"correction flag \"yes\"", "[Calibrate]\nIsValidManualCorrectData=yes\n", correctValid, 1},
      {"correction flag seen through 3 characters",
       "[Calibrate]\nIsValidManualCorrectData=Yesterday\n", correctValid, 1},
      {"correction flag \"Y\"", "[Calibrate]\nIsValidManualCorrectData=Y\n", correctValid, 0},
      {"decimal text negative", "[Advanced Settings]\nX Deviation Correct Value=-35\n", xDeviation,
       -35},
      {"decimal text stops at a letter", "[Advanced Settings]\nX Deviation Correct Value=12px\n",
       xDeviation, 12},
      {"decimal text not a number", "[Advanced Settings]\nX Deviation Correct Value=left\n",
       xDeviation, 0},
      {"decimal text saturates high",
       "[Advanced Settings]\nX Deviation Correct Value=99999999999\n", xDeviation, INT32_MAX},
      {"decimal text saturates low",
       "[Advanced Settings]\nX Deviation Correct Value=-99999999999\n", xDeviation, INT32_MIN},
      {"decimal text empty is 0, not the default", "[Advanced Settings]\nSpot Proportion=\n",
       [] { return ReadSpotProportion(); }, 0},
      {"profile integer with leading zero", "[LightSpot]\nMinimumWidth=07\n",
       [] { return ReadMinimumWidth(); }, 7},
      {"pair count text reads 0", "[Calibrate]\nCalibratePtNumber=none\n", ptNumber, 0},
      {"pair count negative", "[Calibrate]\nCalibratePtNumber=-7\n", ptNumber, -7},
  };
  for (const EditedCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The file changes between reads with no reload call, so a reader that kept an earlier value
    // would fail here: the threshold rows go from 255 to 0 and later to 200.
    WriteSettings(c.file);
    EXPECT_EQ(c.read(), c.expected);
  }
}

// A row checks a writer twice: against the exact text left in the file, and through the matching
// reader. Section and key are spelled out here independently of the code under test.
struct WriterCase {
  const char* name;
  std::function<bool()> write;
  const wchar_t* section;
  const wchar_t* key;
  const wchar_t* stored;
  Reader read;  // null: the key has no numeric reader
  // Ignored when the reader is null, as in the video format row.
  int64_t readBack;
};

// The rows share one file and run in order. The finger row overwrites the key the pen row has just
// set, so it also shows that a writer replaces an existing value.
TEST_F(Settings_Keys, writersStoreTheKeysEncoding) {
  // The spelling of a flag belongs to its key: some store Yes or No, others YES or NO. The minimum
  // sizes are padded to two digits, so 3 becomes 03. The locale is stored as a struct in hex:
  // 0x0804 is the bytes 04 08 00 00, lowest first, followed by their sum 0C as a checksum.
  const WriterCase cases[] = {
      {"Y threshold", [] { return WriteYThreshold(210); }, L"Settings", L"Y_Threshold", L"210",
       [] { return ReadYThreshold(); }, 210},
      {"mouse control", [] { return WriteDisableLumenoMouseControl(true); }, L"Settings",
       L"DisableLumenoMouseControl", L"Yes", [] { return ReadDisableLumenoMouseControl(); }, 1},
      {"video params type", [] { return WriteVideoParamsType(2); }, L"Device", L"VideoParamsType",
       L"2", [] { return ReadVideoParamsType(); }, 2},
      {"grid rows", [] { return WriteManualCalibratePtNumInEachRow(6); }, L"Calibrate",
       L"ManualCalibratePtNumInEachRow", L"6", [] { return ReadManualCalibratePtNumInEachRow(); },
       6},
      {"pair count", [] { return WriteCalibratePtNumber(36); }, L"Calibrate", L"CalibratePtNumber",
       L"36", [] { return ReadCalibratePtNumber(); }, 36},
      {"correction flag off", [] { return WriteIsValidManualCorrectData(false); }, L"Calibrate",
       L"IsValidManualCorrectData", L"No", [] { return ReadIsValidManualCorrectData(); }, 0},
      {"expected brightness", [] { return WriteAutoCalibrateExpectedBrightness(90); }, L"Calibrate",
       L"AutoCalibrateExptecedBrightness", L"90",
       [] { return ReadAutoCalibrateExpectedBrightness(); }, 90},
      {"guide line hidden", [] { return WriteFirstGuideLineVisible(false); }, L"Advanced Settings",
       L"First Guide Line Visible", L"NO", [] { return ReadFirstGuideLineVisible(); }, 0},
      {"guide line shown", [] { return WriteSecondGuideLineVisible(true); }, L"Advanced Settings",
       L"Second Guide Line Visible", L"YES", [] { return ReadSecondGuideLineVisible(); }, 1},
      {"deviation", [] { return WriteXDeviationCorrectValue(-35); }, L"Advanced Settings",
       L"X Deviation Correct Value", L"-35", [] { return ReadXDeviationCorrectValue(); }, -35},
      {"pen type", [] { return WriteTheSoftwareType(kTouchTypePen); }, L"Advanced Settings",
       L"The Software Type", L"3D", [] { return ReadTheSoftwareType(); }, kTouchTypePen},
      {"finger type", [] { return WriteTheSoftwareType(kTouchTypeFinger); }, L"Advanced Settings",
       L"The Software Type", L"FP2", [] { return ReadTheSoftwareType(); }, kTouchTypeFinger},
      {"record video", [] { return WriteRecordVideo(true); }, L"Advanced Settings", L"RecordVideo",
       L"YES", [] { return ReadRecordVideo(); }, 1},
      {"mask threshold", [] { return WriteAutoMaskDetectThreshold(180); }, L"AutoMask",
       L"AutoMaskDetectThreshold", L"180", [] { return ReadAutoMaskDetectThreshold(); }, 180},
      {"debug mode", [] { return WriteDebugMode(true); }, L"Debug", L"DebugMode", L"Yes",
       [] { return ReadDebugMode(); }, 1},
      {"intermediate files", [] { return WriteSaveIntermediateFile(true); }, L"Debug",
       L"SaveIntermediateFile", L"YES", [] { return ReadSaveIntermediateFile(); }, 1},
      {"minimum width two digits", [] { return WriteMinimumWidth(3); }, L"LightSpot",
       L"MinimumWidth", L"03", [] { return ReadMinimumWidth(); }, 3},
      {"minimum height two digits", [] { return WriteMinimumHeight(12); }, L"LightSpot",
       L"MinimumHeight", L"12", [] { return ReadMinimumHeight(); }, 12},
      {"locale identifier", [] { return WriteLocaleIdentifier(0x0804); }, L"Multi Lang",
       L"Locale Identifier", L"040800000C", [] { return ReadLocaleIdentifier(0x0409); }, 0x0804},
      {"video format", [] { return WriteFavoriteVideoFormat(L"1280 X 720 MJPG"); }, L"Device",
       L"FavoriteVideoFormat", L"1280 X 720 MJPG", nullptr, 0},
  };
  for (const WriterCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.write());
    // Reading back would not notice a changed encoding, since 3 and 03 both read as 3. The raw
    // text has to be compared as well.
    EXPECT_EQ(Raw(c.section, c.key), c.stored);
    // An empty std::function tests false, and calling one would throw std::bad_function_call.
    if (c.read) {
      EXPECT_EQ(c.read(), c.readBack);
    }
  }
  // This relies on the video format row having run above, and supplies the read-back that row
  // could not do.
  EXPECT_EQ(ReadFavoriteVideoFormat(), L"1280 X 720 MJPG");
}

// Each text fails for a different reason. The first has checksum 0D where the bytes sum to 0C. The
// second has a matching checksum but three data bytes instead of four. The third is 0x0804 in
// plain decimal, which is not the struct form.
TEST_F(Settings_Keys, unreadableLocaleGivesTheSystemDefault) {
  for (const char* text :
       {"[Multi Lang]\nLocale Identifier=040800000D\n",
        "[Multi Lang]\nLocale Identifier=0408000C\n", "[Multi Lang]\nLocale Identifier=2052\n"}) {
    SCOPED_TRACE(text);
    WriteSettings(text);
    // The fallback differs from the 0x0804 that the texts resemble, so a reader that accepted one
    // of them could not pass by chance.
    EXPECT_EQ(ReadLocaleIdentifier(0x0411), 0x0411u);
  }
}

// A failed struct read must return false and leave the caller's pairs alone, so values loaded
// earlier survive a damaged file.
TEST_F(Settings_Keys, refusedStructReadsLeaveThePairs) {
  // Both values are far shorter than the structs asked for: the first holds one data byte and a
  // checksum that does not match it.
  WriteSettings("[Calibrate]\nCalibrateData=0001\nManualCorrectData=00\n");
  // Distinct nonzero fields make a cleared or partly filled pair visible.
  std::vector<CalibPointPair> pairs(2, CalibPointPair{7, 8, 9, 10});
  EXPECT_FALSE(ReadCalibrateData(pairs));
  EXPECT_EQ(pairs, std::vector<CalibPointPair>(2, CalibPointPair{7, 8, 9, 10}));
  std::array<CalibPointPair, kManualCorrectPairs> correction;
  correction.fill(CalibPointPair{1, 2, 3, 4});
  EXPECT_FALSE(ReadManualCorrectData(correction));
  for (const CalibPointPair& p : correction) EXPECT_EQ(p, (CalibPointPair{1, 2, 3, 4}));
}

TEST_F(Settings_Keys, pairsReadBackFromTheirStruct) {
  std::vector<CalibPointPair> pairs;
  // The pairs include negative numbers, such as -7 in the first and -7200 in the last, so the sign
  // has to survive the trip through hex bytes.
  for (int i = 0; i < 25; ++i) pairs.push_back({i * 40, i * 30 - 7, i * 400 + 1, -i * 300});
  ASSERT_TRUE(WriteCalibrateData(pairs));
  // 25 pairs of 16 bytes are 400 bytes, or 800 hex digits, and the checksum adds two more.
  EXPECT_EQ(Raw(L"Calibrate", L"CalibrateData").size(), 802u);
  // The size of the vector tells the reader how many pairs to expect, so it must be set before the
  // call.
  std::vector<CalibPointPair> back(25);
  ASSERT_TRUE(ReadCalibrateData(back));
  EXPECT_EQ(back, pairs);
  // 26 pairs would need 834 digits and 802 are stored. The size must match exactly; the 25 stored
  // pairs are not handed over as a partial result.
  std::vector<CalibPointPair> tooMany(26);
  EXPECT_FALSE(ReadCalibrateData(tooMany));
}

// A profile is filled field by field: a key that is missing from its section takes that profile's
// own default, while the keys present replace theirs.
TEST_F(Settings_Keys, cameraProfilesTakeTheirSectionsDefaults) {
  const CameraProfileSection* profiles[] = {&kNormalUsageFingerProfile, &kNormalUsagePenProfile,
                                            &kAutoCalibrationProfile,   &kAutoMaskingProfile,
                                            &kInstallationProfile,      &kInstallation1Profile};
  // Saturation is read from the key Satuation, so the line Saturation=99 has no effect. The second
  // section shows that section and key names ignore case, that a blank before the number is
  // skipped, and that abc gives 0 rather than the default gain.
  WriteSettings(
      "[CameraParametersForAutoMasking]\nGamma=7\nSatuation=3\nSaturation=99\n"
      "[cameraparametersforinstallation1]\nBRIGHTNESS= 42\nGain=abc\n");
  for (const CameraProfileSection* p : profiles) {
    // The wide name is narrowed one character at a time, which gives a readable label as long as
    // the name is plain ASCII.
    SCOPED_TRACE(std::string(p->name, p->name + std::wcslen(p->name)));
    CameraProperties expected = p->defaults;
    // Profiles are told apart by address, so the list must point at the constants themselves and
    // not at copies.
    if (p == &kAutoMaskingProfile) {
      expected.gamma = 7;
      expected.saturation = 3;
    } else if (p == &kInstallation1Profile) {
      expected.brightness = 42;
      expected.gain = 0;
    }
    EXPECT_EQ(ReadCameraProfile(*p), expected);
  }
  // The loop above takes its expectations from the same constants the reader uses, so it cannot
  // notice a wrong default. This pins one set of defaults to literal numbers.
  EXPECT_EQ(kAutoCalibrationProfile.defaults,
            (CameraProperties{30, 255, 0, 0, 32, 3, 0, 5000, 2, 13226}));
  // Ten different values would expose two fields swapped on the way through.
  const CameraProperties custom{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(ReadCameraProfile(L"No Such Profile", custom), custom);
}

// The path is process-wide state that readers and writers consult on each call, so switching it
// takes effect at once.
TEST_F(Settings_Keys, readersFollowTheSettingsPath) {
  WriteSettings("[Settings]\nY_Threshold=111\n");
  EXPECT_EQ(ReadYThreshold(), 111);
  const std::filesystem::path other = tmp_.path() / "Other.ini";
  ASSERT_TRUE(
      lumeno::test::WriteFileBytes(other, lumeno::test::Bytes("[Settings]\nY_Threshold=77\n")));
  SetSettingsFilePath(other.wstring());
  EXPECT_EQ(SettingsFilePath(), other.wstring());
  EXPECT_EQ(ReadYThreshold(), 77);
  EXPECT_TRUE(WriteSpotProportion(60));
  // Raw still looks in file_, so finding no key there shows that the write followed the new path.
  EXPECT_EQ(Raw(L"Advanced Settings", L"Spot Proportion"), L"<none>") << "wrote the old file";
  // Switching back finds 111 again: the first file was neither changed nor replaced while the
  // other was in use.
  SetSettingsFilePath(file_.wstring());
  EXPECT_EQ(ReadYThreshold(), 111);
}

}  // namespace
