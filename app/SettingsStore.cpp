/*
 * Turns the text and binary values of the settings file into typed values and back, and moves the
 * main window's whole state, calibration included, between that file and memory. Readers work on a
 * snapshot of the file and pass through a few shared helpers that fix the default, the number
 * conversion and the yes/no rule; writers go straight to the file, one key at a time. The path and
 * the write switch are shared by all threads under one mutex. LoadSettings fills the plain
 * settings first, since the calibration step takes the deviations from them, and sets the pen
 * control switch last. SaveSettings writes those settings and then the calibration set.
 */
#include "SettingsStore.h"

#include <climits>
#include <cstdint>
#include <cwchar>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CalibrationSet.h"
#include "Switches.h"
#include "TraceLog.h"
#include "platform/profile.h"
#include "platform/utf8.h"

namespace {

// Size of the text buffer with its terminator, so a value can have up to 1023 characters.
constexpr uint32_t kValueChars = 1024;
// Room for "Yes" and the terminator: a stored "Yesterday" is cut to "Yes" and counts as true.
constexpr uint32_t kCorrectFlagChars = 4;
// The working gamma of a program that starts without a calibration.
constexpr int32_t kUncalibratedGamma = 40;

// Section names are part of the file format: a changed one makes the readers miss what existing
// files hold and fall back to the defaults.
constexpr const wchar_t* kSettings = L"Settings";
constexpr const wchar_t* kDevice = L"Device";
constexpr const wchar_t* kCalibrate = L"Calibrate";
constexpr const wchar_t* kAdvanced = L"Advanced Settings";
constexpr const wchar_t* kAutoMask = L"AutoMask";
constexpr const wchar_t* kDebug = L"Debug";
constexpr const wchar_t* kLightSpot = L"LightSpot";
constexpr const wchar_t* kMultiLang = L"Multi Lang";

// The settings path and whether writers may change the file; set once at
// start-up, read from several threads.
std::mutex pathMutex;  // guards settingsPath and settingsWritable
// A relative name, used until SetSettingsFilePath() replaces it.
std::wstring settingsPath = L"Settings.ini";
bool settingsWritable = true;

// The path for a writer; none while writes are switched off.
std::optional<std::wstring> WritableSettingsFilePath() {
  // The switch and the path are read under one lock, and the path leaves as a copy, so the lock is
  // free again before the slow file write begins.
  std::lock_guard<std::mutex> lock(pathMutex);
  if (!settingsWritable) return std::nullopt;
  return settingsPath;
}

// Folds A to Z alone and leaves other characters as they are, so the result does not depend on the
// locale: 'Y' (89) becomes 'y' (121).
wchar_t FoldAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }

// Compares whole strings, not prefixes: "YES" equals "Yes", but "Yes1" does not.
bool EqualsIgnoringCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

// The blank and the control characters from tab to carriage return (9 to 13).
bool IsSpace(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

// Base-10 conversion as the C runtime does it: leading blanks, an optional
// sign, digits up to the first other character; no digits give 0, values
// beyond int32 saturate.
int32_t StringToInt(std::wstring_view s) {
  // Examples: " -12px" gives -12, "0x10" gives 0 because the digits end at the x, and
  // "-9999999999" gives -2147483648.
  size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  bool negative = false;
  // Takes one sign at most; in "+-5" the minus then counts as the first other character, and the
  // result is 0.
  if (i < s.size() && (s[i] == L'+' || s[i] == L'-')) negative = s[i++] == L'-';
  // The negative side reaches one further, 2147483648 against 2147483647, so that the smallest
  // int32 can be read exactly.
  const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
  int64_t magnitude = 0;
  for (; i < s.size() && s[i] >= L'0' && s[i] <= L'9'; ++i) {
    magnitude = magnitude * 10 + (s[i] - L'0');
    // Clamping after each digit keeps the next step within 64 bits, since ten times the limit plus
    // 9 is about 21 billion, however many digits the text has.
    if (magnitude > limit) magnitude = limit;
  }
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

// Fetches one value as text. chars counts the terminator too, so a smaller value cuts the text
// sooner; defaultValue is what a missing key yields.
std::wstring ReadString(const SettingsSnapshot& file, const wchar_t* section, const wchar_t* key,
                        const wchar_t* defaultValue, uint32_t chars = kValueChars) {
  std::wstring buffer(chars, L'\0');
  const uint32_t n = file.GetString(section, key, defaultValue, buffer.data(), chars);
  // Drops the unused tail of null characters. Without this the length comparison in
  // EqualsIgnoringCase would fail for any shorter text, "Yes" among them.
  buffer.resize(n);
  return buffer;
}

// The common end of the text writers. With writing switched off there is no path, so the file is
// not touched and the result is false.
bool WriteString(const wchar_t* section, const wchar_t* key, const std::wstring& value) {
  const std::optional<std::wstring> path = WritableSettingsFilePath();
  return path && WritePrivateProfileStringW(section, key, value.c_str(), path->c_str());
}

// The default is text and goes through the same conversion as a stored value. It stands in for a
// missing key, not for a bad one: a key holding "abc" gives 0, not the default.
int32_t ReadDecimal(const SettingsSnapshot& file, const wchar_t* section, const wchar_t* key,
                    const wchar_t* defaultText) {
  return StringToInt(ReadString(file, section, key, defaultText));
}

bool WriteDecimal(const wchar_t* section, const wchar_t* key, int32_t value) {
  return WriteString(section, key, std::to_wstring(value));
}

// Leaves the conversion to the snapshot and returns its unsigned result; callers that expect
// negative numbers go through ReadSignedProfileInt.
uint32_t ReadProfileInt(const SettingsSnapshot& file, const wchar_t* section, const wchar_t* key,
                        int32_t defaultValue) {
  return file.GetInt(section, key, defaultValue);
}

// Brings back the sign lost in the unsigned result: a default of -1 travels as 4294967295 and
// becomes -1 again here.
int32_t ReadSignedProfileInt(const SettingsSnapshot& file, const wchar_t* section,
                             const wchar_t* key, int32_t defaultValue) {
  return static_cast<int32_t>(ReadProfileInt(file, section, key, defaultValue));
}

// Pads to two characters without cutting longer numbers: 3 is written "03", 120 stays "120". The
// longest int32 text has 11 characters, so the buffer of 16 suffices.
bool WriteTwoDigits(const wchar_t* section, const wchar_t* key, int32_t value) {
  wchar_t text[16];
  std::swprintf(text, sizeof text / sizeof text[0], L"%02d", value);
  return WriteString(section, key, text);
}

// "Yes"/"No" flags and the "YES"/"NO" flags that default to "NO": true only
// for the word yes.
bool ReadTrueOnlyForYes(const SettingsSnapshot& file, const wchar_t* section, const wchar_t* key,
                        const wchar_t* defaultText, uint32_t chars = kValueChars) {
  return EqualsIgnoringCase(ReadString(file, section, key, defaultText, chars), L"Yes");
}

// "YES"/"NO" flags that default to "YES": any text but no is true.
bool ReadFalseOnlyForNo(const SettingsSnapshot& file, const wchar_t* section, const wchar_t* key) {
  return !EqualsIgnoringCase(ReadString(file, section, key, L"YES"), L"NO");
}

// The two spellings, here and in WriteUpperYesNo, differ just in the file; the readers ignore case
// and accept both.
bool WriteYesNo(const wchar_t* section, const wchar_t* key, bool value) {
  return WriteString(section, key, value ? L"Yes" : L"No");
}

bool WriteUpperYesNo(const wchar_t* section, const wchar_t* key, bool value) {
  return WriteString(section, key, value ? L"YES" : L"NO");
}

// Copies a stored binary record into data, which must have room for the given number of bytes.
// That number is also the length the stored record has to have.
bool ReadStruct(const SettingsSnapshot& file, const wchar_t* section, const wchar_t* key,
                void* data, size_t bytes) {
  // The profile call takes a 32-bit length; a larger size would be cut by the cast and pass for a
  // small record.
  if (bytes > UINT32_MAX) return false;
  return file.GetStruct(section, key, data, static_cast<uint32_t>(bytes));
}

// Stores the bytes as they lie in memory, so the layout of a record type passed here is part of
// the file format. Changing CalibPointPair, 16 bytes each, would make calibrations already stored
// unreadable or give them another meaning.
bool WriteStruct(const wchar_t* section, const wchar_t* key, const void* data, size_t bytes) {
  if (bytes > UINT32_MAX) return false;
  const std::optional<std::wstring> path = WritableSettingsFilePath();
  return path && WritePrivateProfileStructW(section, key, data, static_cast<uint32_t>(bytes),
                                            path->c_str());
}

// Counts that a calibration can really have; anything else (the missing -1,
// a hand-edited 0, negative or huge number) is no calibration, so a bad file
// never makes the load allocate without bound.
bool IsStoredPairCount(int32_t count) { return count > 0 && count <= kMaxStoredCalibrationPairs; }

// The flag is checked before the records, and both must succeed. In the other case the correction
// is cleared, so that one left in the set from before is not applied to the newly loaded pairs.
void LoadCorrection(const SettingsSnapshot& file, CalibrationSet& set) {
  std::array<CalibPointPair, kManualCorrectPairs> correction{};
  if (ReadIsValidManualCorrectData(file) && ReadManualCorrectData(correction, file))
    set.SetCorrection(std::vector<CalibPointPair>(correction.begin(), correction.end()));
  else
    set.ClearCorrection();
}

// Steps 4 to 8 of the load: the stored calibration into the set and a fit.
void LoadCalibration(const SettingsSnapshot& file, AppSettings& settings, CalibrationSet& set) {
  // Relies on settings.xDeviation and settings.yDeviation being filled already. The set is changed
  // only after the pair count has passed its check.
  const SIZE image{ReadCalibrateImageWidth(file), ReadCalibrateImageHeight(file)};
  const SIZE screen{ReadCalibrateScreenWidth(file), ReadCalibrateScreenHeight(file)};
  // The count gives the size of the record to read: 25 pairs need 25 * 16 = 400 bytes, and the
  // limit of 4096 pairs keeps the allocation at 64 KiB.
  const int32_t count = ReadCalibratePtNumber(file);
  if (!IsStoredPairCount(count)) {
    settings.camera.gamma = kUncalibratedGamma;
    PenControlEnabled.store(0);
    return;
  }
  // Unreadable data leaves these zero records; the fit then runs on them.
  std::vector<CalibPointPair> pairs(static_cast<size_t>(count), CalibPointPair{});
  ReadCalibrateData(pairs, file);
  // Fit() takes no arguments, so the sizes, the pairs and the correction all have to be in the set
  // before it runs.
  set.SetImageSize(image.cx, image.cy);
  set.SetScreenSize(screen.cx, screen.cy);
  set.SetPairs(std::move(pairs));
  LoadCorrection(file, set);
  // Pen control follows the result of the fit, and the stored deviation is handed over only when
  // there is a fit to go with it.
  if (set.Fit()) {
    PenControlEnabled.store(1);
    set.SetDeviation(settings.xDeviation, settings.yDeviation);
  } else {
    PenControlEnabled.store(0);
  }
}

}  // namespace

// Affects later reads and writes; a snapshot already taken keeps the contents it was read with.
void SetSettingsFilePath(const std::wstring& path) {
  std::lock_guard<std::mutex> lock(pathMutex);
  settingsPath = path;
}

// Returns a copy, so the caller can use it without the lock while another thread sets a new path.
std::wstring SettingsFilePath() {
  std::lock_guard<std::mutex> lock(pathMutex);
  return settingsPath;
}

void SetSettingsWritable(bool writable) {
  std::lock_guard<std::mutex> lock(pathMutex);
  settingsWritable = writable;
}

// The temporary path string lives until the snapshot has been constructed, which is as long as its
// character pointer is needed.
SettingsSnapshot ReadSettingsFile() { return SettingsSnapshot(SettingsFilePath().c_str()); }

uint8_t ReadYThreshold(const SettingsSnapshot& file) {
  // Kept unsigned on purpose: 300 becomes 255, and a negative number, which is huge when unsigned,
  // ends at 255 as well instead of wrapping in the cast to 8 bits.
  const uint32_t value = ReadProfileInt(file, kSettings, L"Y_Threshold", 200);
  return static_cast<uint8_t>(value >= 256 ? 255 : value);
}
// Writes the number without limiting it; the range is applied on reading.
bool WriteYThreshold(int32_t value) { return WriteDecimal(kSettings, L"Y_Threshold", value); }

// Read on its own by LoadSettings after the calibration, where it can switch pen control off but
// not on.
bool ReadDisableLumenoMouseControl(const SettingsSnapshot& file) {
  return ReadTrueOnlyForYes(file, kSettings, L"DisableLumenoMouseControl", L"No");
}
bool WriteDisableLumenoMouseControl(bool disable) {
  return WriteYesNo(kSettings, L"DisableLumenoMouseControl", disable);
}

// An empty result stands for a missing key as well as for an empty value; the two cannot be told
// apart.
std::wstring ReadFavoriteDevicePath(const SettingsSnapshot& file) {
  return ReadString(file, kDevice, L"FavoriteDevicePath", L"");
}
std::wstring ReadFavoriteVideoFormat(const SettingsSnapshot& file) {
  return ReadString(file, kDevice, L"FavoriteVideoFormat", L"640 X 480 YUY2");
}
bool WriteFavoriteDevicePath(const std::wstring& path) {
  return WriteString(kDevice, L"FavoriteDevicePath", path);
}
bool WriteFavoriteVideoFormat(const std::wstring& format) {
  return WriteString(kDevice, L"FavoriteVideoFormat", format);
}
// The number is returned as stored, without a check against the known types.
int32_t ReadVideoParamsType(const SettingsSnapshot& file) {
  return ReadDecimal(file, kDevice, L"VideoParamsType", L"0");
}
bool WriteVideoParamsType(int32_t type) { return WriteDecimal(kDevice, L"VideoParamsType", type); }
bool ReadIsFingerTouchDevice(const SettingsSnapshot& file) {
  return ReadTrueOnlyForYes(file, kDevice, L"IsFingerTouchDevice", L"No");
}
bool WriteIsFingerTouchDevice(bool finger) {
  return WriteYesNo(kDevice, L"IsFingerTouchDevice", finger);
}

int32_t ReadManualCalibratePtNumInEachRow(const SettingsSnapshot& file) {
  return ReadSignedProfileInt(file, kCalibrate, L"ManualCalibratePtNumInEachRow", 5);
}
int32_t ReadManualCalibratePtNumInEachCol(const SettingsSnapshot& file) {
  return ReadSignedProfileInt(file, kCalibrate, L"ManualCalibratePtNumInEachCol", 5);
}
bool WriteManualCalibratePtNumInEachRow(int32_t rows) {
  return WriteDecimal(kCalibrate, L"ManualCalibratePtNumInEachRow", rows);
}
bool WriteManualCalibratePtNumInEachCol(int32_t columns) {
  return WriteDecimal(kCalibrate, L"ManualCalibratePtNumInEachCol", columns);
}
// The four size readers do no range check, and LoadCalibration passes their values to the set as
// they are.
int32_t ReadCalibrateImageWidth(const SettingsSnapshot& file) {
  return ReadSignedProfileInt(file, kCalibrate, L"CalibrateImageWidth", 640);
}
int32_t ReadCalibrateImageHeight(const SettingsSnapshot& file) {
  return ReadSignedProfileInt(file, kCalibrate, L"CalibrateImageHeight", 480);
}
int32_t ReadCalibrateScreenWidth(const SettingsSnapshot& file) {
  return ReadSignedProfileInt(file, kCalibrate, L"CalibrateScreenWidth", 1024);
}
int32_t ReadCalibrateScreenHeight(const SettingsSnapshot& file) {
  return ReadSignedProfileInt(file, kCalibrate, L"CalibrateScreenHeight", 768);
}
bool WriteCalibrateImageWidth(int32_t width) {
  return WriteDecimal(kCalibrate, L"CalibrateImageWidth", width);
}
bool WriteCalibrateImageHeight(int32_t height) {
  return WriteDecimal(kCalibrate, L"CalibrateImageHeight", height);
}
bool WriteCalibrateScreenWidth(int32_t width) {
  return WriteDecimal(kCalibrate, L"CalibrateScreenWidth", width);
}
bool WriteCalibrateScreenHeight(int32_t height) {
  return WriteDecimal(kCalibrate, L"CalibrateScreenHeight", height);
}
// The default of -1 fails the check in IsStoredPairCount, so a file without this key loads as
// uncalibrated.
int32_t ReadCalibratePtNumber(const SettingsSnapshot& file) {
  return ReadSignedProfileInt(file, kCalibrate, L"CalibratePtNumber", -1);
}
bool WriteCalibratePtNumber(int32_t count) {
  return WriteDecimal(kCalibrate, L"CalibratePtNumber", count);
}
// The caller sizes pairs beforehand, from ReadCalibratePtNumber; the vector is not resized here,
// and a size that differs from the stored record makes the read fail.
bool ReadCalibrateData(std::vector<CalibPointPair>& pairs, const SettingsSnapshot& file) {
  return ReadStruct(file, kCalibrate, L"CalibrateData", pairs.data(),
                    pairs.size() * sizeof(CalibPointPair));
}
bool WriteCalibrateData(const std::vector<CalibPointPair>& pairs) {
  return WriteStruct(kCalibrate, L"CalibrateData", pairs.data(),
                     pairs.size() * sizeof(CalibPointPair));
}
bool ReadIsValidManualCorrectData(const SettingsSnapshot& file) {
  return ReadTrueOnlyForYes(file, kCalibrate, L"IsValidManualCorrectData", L"No",
                            kCorrectFlagChars);
}
bool WriteIsValidManualCorrectData(bool valid) {
  return WriteYesNo(kCalibrate, L"IsValidManualCorrectData", valid);
}
bool ReadManualCorrectData(std::array<CalibPointPair, kManualCorrectPairs>& pairs,
                           const SettingsSnapshot& file) {
  // The size is that of the whole array, 4 * 16 = 64 bytes, as pairs is a reference to a
  // std::array and not a pointer.
  return ReadStruct(file, kCalibrate, L"ManualCorrectData", pairs.data(), sizeof pairs);
}
// Accepts a vector of any length, but the reader takes exactly kManualCorrectPairs records. With
// another number the next load finds no correction and clears it.
bool WriteManualCorrectData(const std::vector<CalibPointPair>& pairs) {
  return WriteStruct(kCalibrate, L"ManualCorrectData", pairs.data(),
                     pairs.size() * sizeof(CalibPointPair));
}
int32_t ReadAutoCalibrateExpectedBrightness(const SettingsSnapshot& file) {
  // Reader and writer must use the same key spelling; if just one of them changed, saved values
  // would no longer be found.
  return ReadDecimal(file, kCalibrate, L"AutoCalibrateExptecedBrightness", L"80");
}
bool WriteAutoCalibrateExpectedBrightness(int32_t brightness) {
  return WriteDecimal(kCalibrate, L"AutoCalibrateExptecedBrightness", brightness);
}
int32_t ReadAutoCalibrateMaskAreaSwellSize(const SettingsSnapshot& file) {
  return ReadDecimal(file, kCalibrate, L"AutoCalibrateMaskAreaSwellSize", L"1");
}
bool WriteAutoCalibrateMaskAreaSwellSize(int32_t pixels) {
  return WriteDecimal(kCalibrate, L"AutoCalibrateMaskAreaSwellSize", pixels);
}

int32_t ReadClutterMaskingAreaInflationRadius(const SettingsSnapshot& file) {
  return ReadDecimal(file, kAdvanced, L"Clutter Masking Area Inflation Radius", L"1");
}
bool WriteClutterMaskingAreaInflationRadius(int32_t radius) {
  return WriteDecimal(kAdvanced, L"Clutter Masking Area Inflation Radius", radius);
}
int32_t ReadFirstGuideLineYPos(const SettingsSnapshot& file) {
  return ReadDecimal(file, kAdvanced, L"First Guide Line Y Pos", L"150");
}
bool WriteFirstGuideLineYPos(int32_t row) {
  return WriteDecimal(kAdvanced, L"First Guide Line Y Pos", row);
}
// Text that is neither yes nor no, such as "off", counts as visible here, while the flags read
// with ReadTrueOnlyForYes take it as false.
bool ReadFirstGuideLineVisible(const SettingsSnapshot& file) {
  return ReadFalseOnlyForNo(file, kAdvanced, L"First Guide Line Visible");
}
bool WriteFirstGuideLineVisible(bool visible) {
  return WriteUpperYesNo(kAdvanced, L"First Guide Line Visible", visible);
}
int32_t ReadSecondGuideLineYPos(const SettingsSnapshot& file) {
  return ReadDecimal(file, kAdvanced, L"Second Guide Line Y Pos", L"350");
}
bool WriteSecondGuideLineYPos(int32_t row) {
  return WriteDecimal(kAdvanced, L"Second Guide Line Y Pos", row);
}
bool ReadSecondGuideLineVisible(const SettingsSnapshot& file) {
  return ReadFalseOnlyForNo(file, kAdvanced, L"Second Guide Line Visible");
}
bool WriteSecondGuideLineVisible(bool visible) {
  return WriteUpperYesNo(kAdvanced, L"Second Guide Line Visible", visible);
}
int32_t ReadSpotProportion(const SettingsSnapshot& file) {
  return ReadDecimal(file, kAdvanced, L"Spot Proportion", L"40");
}
bool WriteSpotProportion(int32_t percent) {
  return WriteDecimal(kAdvanced, L"Spot Proportion", percent);
}
int32_t ReadEraserMultiples(const SettingsSnapshot& file) {
  return ReadDecimal(file, kAdvanced, L"Eraser multiples", L"4");
}
bool WriteEraserMultiples(int32_t multiples) {
  return WriteDecimal(kAdvanced, L"Eraser multiples", multiples);
}
int32_t ReadSetFixedBlobTime(const SettingsSnapshot& file) {
  return ReadDecimal(file, kAdvanced, L"Set FixedBlob Time", L"5");
}
bool WriteSetFixedBlobTime(int32_t time) {
  return WriteDecimal(kAdvanced, L"Set FixedBlob Time", time);
}
// LoadSettings has to read both deviations before it loads the calibration, which passes them on
// to the set.
int32_t ReadXDeviationCorrectValue(const SettingsSnapshot& file) {
  return ReadDecimal(file, kAdvanced, L"X Deviation Correct Value", L"0");
}
int32_t ReadYDeviationCorrectValue(const SettingsSnapshot& file) {
  return ReadDecimal(file, kAdvanced, L"Y Deviation Correct Value", L"0");
}
bool WriteXDeviationCorrectValue(int32_t dx) {
  return WriteDecimal(kAdvanced, L"X Deviation Correct Value", dx);
}
bool WriteYDeviationCorrectValue(int32_t dy) {
  return WriteDecimal(kAdvanced, L"Y Deviation Correct Value", dy);
}
// A missing key gives "FP2", which is not "3D" and so leads to the finger type.
int32_t ReadTheSoftwareType(const SettingsSnapshot& file) {
  const bool pen =
      EqualsIgnoringCase(ReadString(file, kAdvanced, L"The Software Type", L"FP2"), L"3D");
  return pen ? kTouchTypePen : kTouchTypeFinger;
}
bool WriteTheSoftwareType(int32_t touchType) {
  return WriteString(kAdvanced, L"The Software Type", touchType == kTouchTypePen ? L"3D" : L"FP2");
}
bool ReadRecordVideo(const SettingsSnapshot& file) {
  return ReadTrueOnlyForYes(file, kAdvanced, L"RecordVideo", L"NO");
}
bool WriteRecordVideo(bool record) { return WriteUpperYesNo(kAdvanced, L"RecordVideo", record); }

int32_t ReadAutoMaskDetectThreshold(const SettingsSnapshot& file) {
  return ReadDecimal(file, kAutoMask, L"AutoMaskDetectThreshold", L"200");
}
bool WriteAutoMaskDetectThreshold(int32_t threshold) {
  return WriteDecimal(kAutoMask, L"AutoMaskDetectThreshold", threshold);
}

bool ReadCheckCalibrateProcess(const SettingsSnapshot& file) {
  return ReadTrueOnlyForYes(file, kDebug, L"CheckCalibrateProcess", L"No");
}
bool WriteCheckCalibrateProcess(bool check) {
  return WriteYesNo(kDebug, L"CheckCalibrateProcess", check);
}
bool ReadDebugMode(const SettingsSnapshot& file) {
  return ReadTrueOnlyForYes(file, kDebug, L"DebugMode", L"No");
}
bool WriteDebugMode(bool debug) { return WriteYesNo(kDebug, L"DebugMode", debug); }
int32_t ReadDebugLevel(const SettingsSnapshot& file) {
  return ReadDecimal(file, kDebug, L"DebugLevel", L"0");
}
bool WriteDebugLevel(int32_t level) { return WriteDecimal(kDebug, L"DebugLevel", level); }
bool ReadSaveIntermediateFile(const SettingsSnapshot& file) {
  return ReadTrueOnlyForYes(file, kDebug, L"SaveIntermediateFile", L"NO");
}
bool WriteSaveIntermediateFile(bool save) {
  return WriteUpperYesNo(kDebug, L"SaveIntermediateFile", save);
}

int32_t ReadMinimumWidth(const SettingsSnapshot& file) {
  return ReadSignedProfileInt(file, kLightSpot, L"MinimumWidth", 3);
}
int32_t ReadMinimumHeight(const SettingsSnapshot& file) {
  return ReadSignedProfileInt(file, kLightSpot, L"MinimumHeight", 1);
}
// The padding does not disturb reading: "03" is read back as decimal 3.
bool WriteMinimumWidth(int32_t pixels) {
  return WriteTwoDigits(kLightSpot, L"MinimumWidth", pixels);
}
bool WriteMinimumHeight(int32_t pixels) {
  return WriteTwoDigits(kLightSpot, L"MinimumHeight", pixels);
}

uint32_t ReadLocaleIdentifier(uint32_t systemDefault, const SettingsSnapshot& file) {
  uint8_t bytes[4];
  if (!ReadStruct(file, kMultiLang, L"Locale Identifier", bytes, sizeof bytes))
    return systemDefault;
  // Built by shifts, so the result is the same on any byte order: the bytes 04 08 00 00 give 0x04
  // | 0x08 << 8 = 0x0804. The casts come before the shifts because a plain int could overflow its
  // sign bit at 24.
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}
bool WriteLocaleIdentifier(uint32_t lcid) {
  // The exact reverse of the reader, lowest byte first: 0x0804 is stored as 04 08 00 00.
  const uint8_t bytes[4] = {static_cast<uint8_t>(lcid), static_cast<uint8_t>(lcid >> 8),
                            static_cast<uint8_t>(lcid >> 16), static_cast<uint8_t>(lcid >> 24)};
  return WriteStruct(kMultiLang, L"Locale Identifier", bytes, sizeof bytes);
}

// Walks a table that ties each key name to a member, so one loop serves all ten values.
CameraProperties ReadCameraProfile(const std::wstring& section, const CameraProperties& defaults,
                                   const SettingsSnapshot& file) {
  struct Key {
    const wchar_t* name;
    int32_t CameraProperties::*member;
  };
  // The names are spelled as the file has them. A new member needs an entry here, or it keeps the
  // value from defaults whatever the file says.
  static constexpr Key kKeys[] = {
      {L"Brightness", &CameraProperties::brightness},
      {L"Contrast", &CameraProperties::contrast},
      {L"Hue", &CameraProperties::hue},
      {L"Satuation", &CameraProperties::saturation},
      {L"Sharpness", &CameraProperties::sharpness},
      {L"Gamma", &CameraProperties::gamma},
      {L"ColorEnable", &CameraProperties::colorEnable},
      {L"WhiteBalance", &CameraProperties::whiteBalance},
      {L"BacklightCompensation", &CameraProperties::backlightCompensation},
      {L"Gain", &CameraProperties::gain},
  };
  CameraProperties result = defaults;
  for (const Key& key : kKeys) {
    // ReadDecimal wants its default as text, so the number is printed and then parsed back, which
    // gives the same int32 for a missing key.
    const std::wstring defaultText = std::to_wstring(defaults.*key.member);
    result.*key.member = ReadDecimal(file, section.c_str(), key.name, defaultText.c_str());
  }
  return result;
}

// Unpacks one of the predefined sections into the overload above.
CameraProperties ReadCameraProfile(const CameraProfileSection& profile,
                                   const SettingsSnapshot& file) {
  return ReadCameraProfile(profile.name, profile.defaults, file);
}

void LoadSettings(AppSettings& settings) {
  // One snapshot serves all the readers below, so the values belong to the same state of the file
  // even if it is written meanwhile.
  const SettingsSnapshot file = ReadSettingsFile();
  // Only reports the case; the load goes on, and the readers then yield their defaults. The shift
  // by 20 turns bytes into MiB: 16777216 >> 20 = 16.
  if (file.Oversized()) {
    lumeno::app::Trace(lumeno::app::kTraceWarning,
                       "Settings: %s is larger than %zu MiB and is not read; every setting takes "
                       "its default",
                       lumeno::platform::WideToUtf8(SettingsFilePath()).c_str(),
                       lumeno::platform::profile::kMaxProfileFileBytes >> 20);
  }
  // Read once and stored in both fields, so they start out equal.
  const uint8_t yThreshold = ReadYThreshold(file);
  settings.yThreshold = yThreshold;
  settings.yThresholdCopy = yThreshold;
  settings.favoriteDevicePath = ReadFavoriteDevicePath(file);
  settings.favoriteVideoFormat = ReadFavoriteVideoFormat(file);
  settings.clutterInflationRadius = ReadClutterMaskingAreaInflationRadius(file);
  settings.firstGuideLineRow = ReadFirstGuideLineYPos(file);
  settings.firstGuideLineVisible = ReadFirstGuideLineVisible(file);
  settings.secondGuideLineRow = ReadSecondGuideLineYPos(file);
  settings.secondGuideLineVisible = ReadSecondGuideLineVisible(file);
  settings.spotProportion = ReadSpotProportion(file);
  settings.eraserMultiples = ReadEraserMultiples(file);
  settings.fixedBlobTime = ReadSetFixedBlobTime(file);
  settings.expectedBrightness = ReadAutoCalibrateExpectedBrightness(file);
  settings.autoMaskThreshold = ReadAutoMaskDetectThreshold(file);
  settings.xDeviation = ReadXDeviationCorrectValue(file);
  settings.yDeviation = ReadYDeviationCorrectValue(file);
  settings.touchType = ReadTheSoftwareType(file);
  settings.recordVideo = ReadRecordVideo(file);
  // The grid size keys would only size a record that the stored pair count
  // resizes anyway, so they are not read here.
  LoadCalibration(file, settings, CalibrationSet::Instance());
  // Must follow LoadCalibration, which stores the switch itself on each of its paths and would
  // overwrite an earlier 0.
  if (ReadDisableLumenoMouseControl(file)) PenControlEnabled.store(0);
}

// Each writer updates the file separately and its result is ignored, so a failure at one key does
// not keep the later ones from being tried. "DisableLumenoMouseControl" is not written here and
// stays as the file has it.
void SaveSettings(const AppSettings& settings) {
  WriteYThreshold(settings.yThreshold);
  WriteFavoriteDevicePath(settings.favoriteDevicePath);
  WriteFavoriteVideoFormat(settings.favoriteVideoFormat);
  WriteClutterMaskingAreaInflationRadius(settings.clutterInflationRadius);
  WriteFirstGuideLineYPos(settings.firstGuideLineRow);
  WriteFirstGuideLineVisible(settings.firstGuideLineVisible != 0);
  WriteSecondGuideLineYPos(settings.secondGuideLineRow);
  WriteSecondGuideLineVisible(settings.secondGuideLineVisible != 0);
  WriteSpotProportion(settings.spotProportion);
  WriteEraserMultiples(settings.eraserMultiples);
  WriteSetFixedBlobTime(settings.fixedBlobTime);
  WriteAutoCalibrateExpectedBrightness(settings.expectedBrightness);
  WriteAutoMaskDetectThreshold(settings.autoMaskThreshold);
  WriteXDeviationCorrectValue(settings.xDeviation);
  WriteYDeviationCorrectValue(settings.yDeviation);
  WriteTheSoftwareType(settings.touchType);
  WriteRecordVideo(settings.recordVideo != 0);

  // The calibration comes from the shared set, not from the settings argument, so what is saved is
  // the set's state at this moment.
  const CalibrationSet& set = CalibrationSet::Instance();
  WriteCalibrateImageWidth(set.ImageSize().cx);
  WriteCalibrateImageHeight(set.ImageSize().cy);
  WriteCalibrateScreenWidth(set.ScreenSize().cx);
  WriteCalibrateScreenHeight(set.ScreenSize().cy);
  // Count and records come from the same pairs and belong together: on loading, the count
  // determines the record length that is accepted. An empty set stores 0, which loads as no
  // calibration.
  WriteCalibratePtNumber(static_cast<int32_t>(set.Pairs().size()));
  WriteCalibrateData(set.Pairs());
  if (set.CorrectionValid()) {
    // The records go before the flag, so that a flag newly turned to "Yes" does not stand in the
    // file ahead of its data.
    WriteManualCorrectData(set.CorrectionPairs());
    WriteIsValidManualCorrectData(true);
  } else {
    // Clearing the flag is enough: records from an earlier save may remain in the file, but
    // LoadCorrection checks the flag first and does not read them.
    WriteIsValidManualCorrectData(false);
  }
}
