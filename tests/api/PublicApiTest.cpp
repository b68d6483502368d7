// The libraries as outside code sees them: public headers, shared objects.
#include <gtest/gtest.h>

#include <cwchar>
#include <vector>

#include "Keltor.h"
#include "Vistrel.h"

// The definition sits in a C source, so its symbol carries no C++ name mangling. Without the C
// linkage here the call would look for a mangled name and fail to link.
extern "C" int KeltorHeaderAloneCompiles(void);
int VistrelHeaderAloneCompiles();

TEST(PublicApi, headersCompileAlone) {
  // Seven function pointers in the C file's array plus 1 for the non-null Morph_Reconstruct
  // pointer give 8, so a function added to that array changes this number.
  EXPECT_EQ(KeltorHeaderAloneCompiles(), 8);
  // An empty frame counts 0 pixels and the two value-initialised records add 0 each.
  EXPECT_EQ(VistrelHeaderAloneCompiles(), 0);
}

// The directory is state of the whole process. The first check needs it untouched by earlier
// tests, and the last call puts the default back for later ones. A null argument reads back as an
// empty string, not as null.
TEST(PublicApi, intermediateDirRoundTrips) {
  EXPECT_STREQ(ALGOAPI_GetIntermediateDir(), L"./Intermediate");
  ALGOAPI_SetIntermediateDir(L"/var/tmp/lumeno/");
  EXPECT_STREQ(ALGOAPI_GetIntermediateDir(), L"/var/tmp/lumeno/");
  ALGOAPI_SetIntermediateDir(nullptr);
  EXPECT_STREQ(ALGOAPI_GetIntermediateDir(), L"");
  ALGOAPI_SetIntermediateDir(L"./Intermediate");
}

TEST(PublicApi, morphologyDilatesThroughSharedLibrary) {
  // The output starts at 7, a value that is neither 0 nor 255, so a pixel the dilation fails to
  // write is caught inside the block and outside it.
  std::vector<unsigned char> in(5 * 5, 0), out(5 * 5, 7);
  in[2 * 5 + 2] = 1;
  Morph_Dilate8(in.data(), out.data(), 5, 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) {
      // The single set pixel (2, 2) grows to its eight neighbours, hence columns and rows 1 to 3.
      // The input holds 1 but the result is 255, so set pixels do not keep their input value.
      const bool inBlock = x >= 1 && x <= 3 && y >= 1 && y <= 3;
      EXPECT_EQ(out[y * 5 + x], inBlock ? 255 : 0) << x << "," << y;
    }
}

TEST(PublicApi, blobDetectorFindsOneSpot) {
  CImageFrameT<unsigned short> frame, mask;
  CImageFrameT<unsigned char> counter;
  frame.Create(64, 4, 2);
  mask.Create(64, 4, 2);
  counter.Create(64, 4, 1);
  // Every mask pixel is set, so the mask cannot be what decides which pixels count.
  for (int i = 0; i < mask.Count(); ++i) mask.Data()[i] = 0xFFFF;
  frame.Data()[1 * 64 + 10] = 0x80FF;  // luma 255 at (10, 1)
  frame.Data()[1 * 64 + 11] = 0x80FF;
  CBlobDetector detector;
  ASSERT_EQ(detector(frame, 200, counter, mask, 1), 1u);
  const TBlobObject& b = detector.GetObjs()[0];
  // Both pixels of the pair have luma 255, above the threshold of 200, and touch each other, so
  // they form one blob of area 2 with its centre between columns 10 and 11.
  EXPECT_EQ(b.area, 2);
  EXPECT_EQ(b.centerX, 11);  // 10.5 rounded half up
  EXPECT_EQ(b.centerY, 1);
  EXPECT_EQ(counter.Data()[1 * 64 + 10], 1);
}

// Both grids come from the same indices, so screen x = 100 + (camera x - 1000) * 400 / 3000 and
// screen y = 50 + (camera y - 800) * 300 / 2500. The probe (4000, 3300) is the grid point i = 1, j
// = 1, which gives (500, 350); a tolerance of 1 leaves room for rounding to whole pixels.
TEST(PublicApi, calibrationReproducesAffineMap) {
  std::vector<POINT> screen, camera;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      camera.push_back({1000 + 3000 * i, 800 + 2500 * j});
      screen.push_back({100 + 400 * i, 50 + 300 * j});
    }
  CalibrateAlog model;
  ASSERT_EQ(model.CaclCalibrationParams(screen, camera, SIZE{1024, 768}, SIZE{10240, 7680}), 1);
  POINT p{4000, 3300};
  const POINT s = model.GetScreenCoord(p);
  EXPECT_NEAR(s.x, 500, 1);
  EXPECT_NEAR(s.y, 350, 1);
}

// Every export of the library resolves from the shared object: taking the
// address of each member makes the link fail when one is missing.
TEST(PublicApi, everyExportLinks) {
  const void* exports[] = {
      reinterpret_cast<const void*>(&ALGOAPI_SetIntermediateDir),
      reinterpret_cast<const void*>(&ALGOAPI_GetIntermediateDir),
  };
  for (const void* e : exports) EXPECT_NE(e, nullptr);
  // A pointer to member does not convert to const void*, so the members stay out of the array
  // above. With auto the name must denote a single function: adding an overload of one of them
  // makes its line ambiguous and stops the compile.
  auto calibrate = &CalibrateAlog::CaclCalibrationParams;
  auto screenCoord = &CalibrateAlog::GetScreenCoord;
  auto alogAssign = &CalibrateAlog::operator=;
  auto detect = &CBlobDetector::operator();
  auto objs = &CBlobDetector::GetObjs;
  auto blobAssign = &CBlobDetector::operator=;
  auto startDetect = &CScreenAreaDetector::StartDetect;
  auto endDetect = &CScreenAreaDetector::End;
  auto areaMask = &CScreenAreaDetector::GetMaskFrame;
  auto sinkPointer = &CScreenAreaDetector::operator INewFrameEventSink*;
  auto sinkReference = &CScreenAreaDetector::operator INewFrameEventSink&;
  auto areaAssign = &CScreenAreaDetector::operator=;
  auto start = &CAutoCalibrator::StartCalibrating;
  auto end = &CAutoCalibrator::EndCalibrating;
  auto simulate = &CAutoCalibrator::DoSimulateCalibrate;
  auto calibMask = &CAutoCalibrator::GetMaskFrame;
  auto count = &CAutoCalibrator::GetValidCalibratePtNumber;
  auto coord = &CAutoCalibrator::GetCalibrateMarkerCoord;
  auto hwnd = &CAutoCalibrator::GetCalibrateHWnd;
  auto dirName = &CAutoCalibrator::GetCalibrateIntermediataDirName;
  auto screenSize = &CAutoCalibrator::GetScreenSize;
  auto brightness = &CAutoCalibrator::TestAutoBrightnessControl;
  auto view = &CAutoCalibrator::ViewCalibratePattern;
  auto calibAssign = &CAutoCalibrator::operator=;
  // Joining the pointers in one condition uses each of them, so no variable is left unused.
  const bool all = calibrate && screenCoord && alogAssign && detect && objs && blobAssign &&
                   startDetect && endDetect && areaMask && sinkPointer && sinkReference &&
                   areaAssign && start && end && simulate && calibMask && count && coord && hwnd &&
                   dirName && screenSize && brightness && view && calibAssign;
  EXPECT_TRUE(all);
}

// Without a window system the calibrator still answers: no results yet, the
// default screen, and a video it cannot open is refused.
TEST(PublicApi, calibratorBeforeAnyRun) {
  CAutoCalibrator calibrator;
  EXPECT_EQ(calibrator.GetValidCalibratePtNumber(), 0);
  // Index 0 is refused like -1, because there are no valid points yet.
  EXPECT_EQ(calibrator.GetCalibrateMarkerCoord(0), nullptr);
  EXPECT_EQ(calibrator.GetCalibrateMarkerCoord(-1), nullptr);
  EXPECT_EQ(calibrator.GetCalibrateHWnd(), nullptr);
  EXPECT_EQ(calibrator.GetMaskFrame().Count(), 0);
  EXPECT_EQ(
      calibrator.DoSimulateCalibrate(L"/nonexistent/video.avi", nullptr, 1024, 768, 100,
                                     E_CALIBRATE_PATTERN_11_COLS, E_CALIB_DEBUG_LEVEL_CONCISE),
      0);
  CAutoCalibrator other;
  EXPECT_EQ(&(other = calibrator), &other);
}
