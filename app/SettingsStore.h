// The settings file "Settings.ini": one reader and one writer per key, the
// camera profile sections, and the full load and save of the main window's
// settings and the calibration set.
//
// Each reader takes a snapshot of the file: by default one of its own, so that
// it opens the file anew (no cache); a caller that reads many keys at once
// reads the file once with ReadSettingsFile() and hands that to each reader.
// Readers never fail: a missing file, section or key gives the key's default.
// Flags come back as true/false, the touch type as kTouchTypeFinger or
// kTouchTypePen. Writers return whether the file was written; callers may
// ignore it, as a failed write leaves the old file as it was.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "AppSettings.h"
#include "platform/profile.h"

// Where the settings file is; "Settings.ini" in the current directory until
// the start-up sets the data directory's file. Safe from any thread.
void SetSettingsFilePath(const std::wstring& path);
std::wstring SettingsFilePath();

// false: every writer below writes nothing and returns false, for a tool
// that must leave the data directory as it found it. true at start.
void SetSettingsWritable(bool writable);

// One read of the settings file (a file above 16 MiB is not read: Oversized()).
using SettingsSnapshot = lumeno::platform::profile::ProfileSnapshot;
SettingsSnapshot ReadSettingsFile();

// A stored "CalibratePtNumber" above this is taken as no calibration: real
// calibrations have at most a few hundred pairs.
constexpr int32_t kMaxStoredCalibrationPairs = 4096;
// "ManualCorrectData" holds exactly this many records when read.
constexpr size_t kManualCorrectPairs = 4;

// [Settings]
// "Y_Threshold" (200); 256 or more as an unsigned number reads as 255.
uint8_t ReadYThreshold(const SettingsSnapshot& file = ReadSettingsFile());
bool WriteYThreshold(int32_t value);
bool ReadDisableLumenoMouseControl(const SettingsSnapshot& file = ReadSettingsFile());  // "No"
bool WriteDisableLumenoMouseControl(bool disable);

// [Device]
std::wstring ReadFavoriteDevicePath(const SettingsSnapshot& file = ReadSettingsFile());  // ""
// Default "640 X 480 YUY2".
std::wstring ReadFavoriteVideoFormat(const SettingsSnapshot& file = ReadSettingsFile());
bool WriteFavoriteDevicePath(const std::wstring& path);
bool WriteFavoriteVideoFormat(const std::wstring& format);
// 0 normal (the default), 1 webcam tuning, 2 transmitter tuning.
int32_t ReadVideoParamsType(const SettingsSnapshot& file = ReadSettingsFile());
bool WriteVideoParamsType(int32_t type);
bool ReadIsFingerTouchDevice(const SettingsSnapshot& file = ReadSettingsFile());  // "No"
bool WriteIsFingerTouchDevice(bool finger);

// [Calibrate]
int32_t ReadManualCalibratePtNumInEachRow(const SettingsSnapshot& file = ReadSettingsFile());  // 5
int32_t ReadManualCalibratePtNumInEachCol(const SettingsSnapshot& file = ReadSettingsFile());  // 5
bool WriteManualCalibratePtNumInEachRow(int32_t rows);
bool WriteManualCalibratePtNumInEachCol(int32_t columns);
int32_t ReadCalibrateImageWidth(const SettingsSnapshot& file = ReadSettingsFile());    // 640
int32_t ReadCalibrateImageHeight(const SettingsSnapshot& file = ReadSettingsFile());   // 480
int32_t ReadCalibrateScreenWidth(const SettingsSnapshot& file = ReadSettingsFile());   // 1024
int32_t ReadCalibrateScreenHeight(const SettingsSnapshot& file = ReadSettingsFile());  // 768
bool WriteCalibrateImageWidth(int32_t width);
bool WriteCalibrateImageHeight(int32_t height);
bool WriteCalibrateScreenWidth(int32_t width);
bool WriteCalibrateScreenHeight(int32_t height);
// Default -1: no calibration stored.
int32_t ReadCalibratePtNumber(const SettingsSnapshot& file = ReadSettingsFile());
bool WriteCalibratePtNumber(int32_t count);
// Reads pairs.size() records over pairs; false (pairs untouched) when the
// struct is missing, of another length or has a wrong sum.
bool ReadCalibrateData(std::vector<CalibPointPair>& pairs,
                       const SettingsSnapshot& file = ReadSettingsFile());
bool WriteCalibrateData(const std::vector<CalibPointPair>& pairs);
// Read through a buffer of 4 characters, so only the first 3 count.
bool ReadIsValidManualCorrectData(const SettingsSnapshot& file = ReadSettingsFile());  // "No"
bool WriteIsValidManualCorrectData(bool valid);
// Reads exactly 4 records (64 bytes); false (pairs untouched) otherwise.
bool ReadManualCorrectData(std::array<CalibPointPair, kManualCorrectPairs>& pairs,
                           const SettingsSnapshot& file = ReadSettingsFile());
bool WriteManualCorrectData(const std::vector<CalibPointPair>& pairs);
// "AutoCalibrateExptecedBrightness" (80), the key spelled as stored.
int32_t ReadAutoCalibrateExpectedBrightness(const SettingsSnapshot& file = ReadSettingsFile());
bool WriteAutoCalibrateExpectedBrightness(int32_t brightness);
// "AutoCalibrateMaskAreaSwellSize" (1), as stored; its user treats 0 or less
// as 1.
int32_t ReadAutoCalibrateMaskAreaSwellSize(const SettingsSnapshot& file = ReadSettingsFile());
bool WriteAutoCalibrateMaskAreaSwellSize(int32_t pixels);

// [Advanced Settings]
// Default 1.
int32_t ReadClutterMaskingAreaInflationRadius(const SettingsSnapshot& file = ReadSettingsFile());
bool WriteClutterMaskingAreaInflationRadius(int32_t radius);
int32_t ReadFirstGuideLineYPos(const SettingsSnapshot& file = ReadSettingsFile());  // 150
bool WriteFirstGuideLineYPos(int32_t row);
// Default "YES"; false only for "NO".
bool ReadFirstGuideLineVisible(const SettingsSnapshot& file = ReadSettingsFile());
bool WriteFirstGuideLineVisible(bool visible);
int32_t ReadSecondGuideLineYPos(const SettingsSnapshot& file = ReadSettingsFile());  // 350
bool WriteSecondGuideLineYPos(int32_t row);
// Default "YES"; false only for "NO".
bool ReadSecondGuideLineVisible(const SettingsSnapshot& file = ReadSettingsFile());
bool WriteSecondGuideLineVisible(bool visible);
int32_t ReadSpotProportion(const SettingsSnapshot& file = ReadSettingsFile());  // 40
bool WriteSpotProportion(int32_t percent);
int32_t ReadEraserMultiples(const SettingsSnapshot& file = ReadSettingsFile());  // 4
bool WriteEraserMultiples(int32_t multiples);
int32_t ReadSetFixedBlobTime(const SettingsSnapshot& file = ReadSettingsFile());  // 5
bool WriteSetFixedBlobTime(int32_t time);
// The deviations as stored (0); CalibrationSet::SetDeviation clamps them.
int32_t ReadXDeviationCorrectValue(const SettingsSnapshot& file = ReadSettingsFile());
int32_t ReadYDeviationCorrectValue(const SettingsSnapshot& file = ReadSettingsFile());
bool WriteXDeviationCorrectValue(int32_t dx);
bool WriteYDeviationCorrectValue(int32_t dy);
// "The Software Type" ("FP2"): "3D" in any case is the pen, anything else the
// finger. Written as "3D" for kTouchTypePen, "FP2" for any other value.
int32_t ReadTheSoftwareType(const SettingsSnapshot& file = ReadSettingsFile());
bool WriteTheSoftwareType(int32_t touchType);
// Default "NO"; true only for "YES".
bool ReadRecordVideo(const SettingsSnapshot& file = ReadSettingsFile());
bool WriteRecordVideo(bool record);

// [AutoMask]
int32_t ReadAutoMaskDetectThreshold(const SettingsSnapshot& file = ReadSettingsFile());  // 200
bool WriteAutoMaskDetectThreshold(int32_t threshold);

// [Debug]
bool ReadCheckCalibrateProcess(const SettingsSnapshot& file = ReadSettingsFile());  // "No"
bool WriteCheckCalibrateProcess(bool check);
bool ReadDebugMode(const SettingsSnapshot& file = ReadSettingsFile());  // "No"
bool WriteDebugMode(bool debug);
int32_t ReadDebugLevel(const SettingsSnapshot& file = ReadSettingsFile());  // 0
bool WriteDebugLevel(int32_t level);
// Default "NO"; true only for "YES".
bool ReadSaveIntermediateFile(const SettingsSnapshot& file = ReadSettingsFile());
bool WriteSaveIntermediateFile(bool save);

// [LightSpot], written "%02d".
int32_t ReadMinimumWidth(const SettingsSnapshot& file = ReadSettingsFile());   // 3
int32_t ReadMinimumHeight(const SettingsSnapshot& file = ReadSettingsFile());  // 1
bool WriteMinimumWidth(int32_t pixels);
bool WriteMinimumHeight(int32_t pixels);

// [Multi Lang] "Locale Identifier": a 4-byte little-endian struct; when it
// cannot be read, systemDefault is returned.
uint32_t ReadLocaleIdentifier(uint32_t systemDefault,
                              const SettingsSnapshot& file = ReadSettingsFile());
bool WriteLocaleIdentifier(uint32_t lcid);

// A camera profile section and the values its missing keys take.
struct CameraProfileSection {
  const wchar_t* name;
  CameraProperties defaults;
};
// clang-format off
inline constexpr CameraProfileSection kNormalUsageFingerProfile{
    L"CameraParametersForNormalUsage-FP", {1, 255, 0, 0, 1, 1, 0, 5000, 2, 17578}};
inline constexpr CameraProfileSection kNormalUsagePenProfile{
    L"CameraParametersForNormalUsage-3D", {1, 255, 0, 0, 1, 1, 0, 5000, 2, 17578}};
inline constexpr CameraProfileSection kAutoCalibrationProfile{
    L"CameraParametersForAutoCalibration", {30, 255, 0, 0, 32, 3, 0, 5000, 2, 13226}};
inline constexpr CameraProfileSection kAutoMaskingProfile{
    L"CameraParametersForAutoMasking", {125, 50, 0, 104, 8, 100, 0, 5000, 2, 0}};
inline constexpr CameraProfileSection kInstallationProfile{
    L"CameraParametersForInstallation", {60, 128, 0, 64, 8, 4, 0, 5000, 2, 13226}};
inline constexpr CameraProfileSection kInstallation1Profile{
    L"CameraParametersForInstallation1", {150, 150, 0, 64, 1, 3, 0, 5000, 2, 17578}};
// clang-format on

// The ten keys ("Brightness" ... "Gain", decimal text) of section; each
// missing key takes its member of defaults.
CameraProperties ReadCameraProfile(const std::wstring& section, const CameraProperties& defaults,
                                   const SettingsSnapshot& file = ReadSettingsFile());
CameraProperties ReadCameraProfile(const CameraProfileSection& profile,
                                   const SettingsSnapshot& file = ReadSettingsFile());

// The full load of the main window's settings from one read of the file (one
// refused for its size gives a trace line): every setting into settings, the
// stored calibration into CalibrationSet::Instance() with a fit, and
// PenControlEnabled on exactly when the fit succeeded and
// "DisableLumenoMouseControl" is not "Yes". Without a usable calibration
// ("CalibratePtNumber" -1, 0, another negative number or above
// kMaxStoredCalibrationPairs) the set is left as it was, pen control is off
// and the working camera record's gamma becomes 40.
void LoadSettings(AppSettings& settings);

// Writes every setting of settings, then the calibration set's sizes, pairs
// and correction.
void SaveSettings(const AppSettings& settings);
