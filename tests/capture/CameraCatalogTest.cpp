/*
 * Checks which cameras the catalogue offers, how it finds their formats and which device it
 * chooses. Most tests put cameras into a FakeCameraState, then build a catalogue over it and a
 * "CameraDevice.xml" in a temporary directory. The cameras have to be set first, because building
 * the catalogue already enumerates once; later changes show after Refresh(). The last two tests
 * enumerate the machine's own devices through udev, so they assert only what holds whatever is
 * plugged in.
 */
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CameraCatalog.h"
#include "CameraDevicePath.h"
#include "CameraDeviceXml.h"
#include "FakeCameraSource.h"
#include "ScopedCurrentDirectory.h"
#include "TempDir.h"
#include "UdevCameraSource.h"

namespace lumeno::capture {
namespace {

using test::FakeCameraSource;
using test::FakeCameraState;

// Accepted without a file: its vendor and product match the built-in prefix.
const std::string kBoardCamera =
    "\\\\?\\usb#vid_a088&pid_0820&mi_00#1-4#{65e8773d-8f56-11d0-a3b9-00a0c9223196}";
// Differs from kBoardCamera only in "1-5" for "1-4", so both are accepted and yet can be told
// apart by their full paths.
const std::string kSecondBoardCamera =
    "\\\\?\\usb#vid_a088&pid_0820&mi_00#1-5#{65e8773d-8f56-11d0-a3b9-00a0c9223196}";
// Not accepted by default; a file entry with vid 046d and pid 0825 lets it in.
const std::string kWebcam =
    "\\\\?\\usb#vid_046d&pid_0825&mi_00#2-1#{65e8773d-8f56-11d0-a3b9-00a0c9223196}";
const std::string kOtherCamera =
    "\\\\?\\usb#vid_1234&pid_5678&mi_02#3-2#{65e8773d-8f56-11d0-a3b9-00a0c9223196}";

// Builds a record for path, which needs at least 8 characters or substr throws. The 17 characters
// from index 8 are the vendor and product part, so kBoardCamera is named "Camera
// vid_a088&pid_0820". The counter runs on through the whole test process, so the numbers depend on
// what ran before and no test may expect a particular one.
CameraRecord Camera(const std::string& path, std::vector<CameraFormat> formats = {}) {
  static int32_t instance = 0;
  CameraRecord record;
  record.friendlyName = "Camera " + path.substr(8, 17);
  record.devicePath = path;
  // Read before the increment below, so node and instance agree: "/dev/video3" goes with instance
  // 3.
  record.deviceNode = "/dev/video" + std::to_string(instance);
  record.deviceInstance = instance++;
  record.formats = std::move(formats);
  return record;
}

// Keeps the catalogue's order, so comparing with an expected list checks the order as well as the
// choice of cameras.
std::vector<std::string> PathsOf(const CCameraCatalog& catalog) {
  std::vector<std::string> paths;
  for (const CameraRecord& camera : catalog.Cameras()) paths.push_back(camera.devicePath);
  return paths;
}

// Each test gets a fresh fixture, and with it an empty fake state and a directory of its own.
class CameraCatalogTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.valid()); }

  // The catalogue over the fake cameras, with "CameraDevice.xml" holding xml
  // (no file when xml is null).
  std::unique_ptr<CCameraCatalog> MakeCatalog(const char* xml = nullptr) {
    const std::filesystem::path file = dir_.path() / kCameraDeviceFileName;
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the catalogue is built. A null xml does not delete a file written by an earlier call; the
    // tables that vary the file therefore remove it before each case.
    if (xml != nullptr) std::ofstream(file) << xml;
    return std::make_unique<CCameraCatalog>(std::make_unique<FakeCameraSource>(state_),
                                            file.string());
  }

  // Shared with the fake source, so a test can change the cameras or make enumeration fail after
  // the catalogue has been built.
  std::shared_ptr<FakeCameraState> state_ = std::make_shared<FakeCameraState>();
  test::TempDir dir_;
};

TEST_F(CameraCatalogTest, prefixesAreBuiltInFirstThenFileEntries) {
  struct Case {
    const char* label;
    const char* xml;
    std::vector<std::string> prefixes;
  };
  // An empty pid ends the reading of entries: the complete 1234/5678 entry after it is dropped
  // too. In the last case <R> is never closed, and the complete entry inside it does not count
  // either; the built-in prefix survives in all cases.
  const Case cases[] = {
      {"no file", nullptr, {kBuiltInCameraPrefix}},
      {"two entries",
       "<R><USBCamera vid=\"046d\" pid=\"0825\"/><USBCamera vid=\"1234\" pid=\"5678\"/></R>",
       {kBuiltInCameraPrefix, "\\\\?\\usb#vid_046d&pid_0825", "\\\\?\\usb#vid_1234&pid_5678"}},
      {"empty pid stops the list",
       "<R><USBCamera vid=\"046d\" pid=\"\"/><USBCamera vid=\"1234\" pid=\"5678\"/></R>",
       {kBuiltInCameraPrefix}},
      {"unreadable file", "<R><USBCamera vid=\"046d\" pid=\"0825\"/>", {kBuiltInCameraPrefix}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(dir_.path() / kCameraDeviceFileName);
    EXPECT_EQ(MakeCatalog(c.xml)->Prefixes(), c.prefixes);
  }
}

TEST_F(CameraCatalogTest, offersOnlyCamerasWithAcceptedPrefixInEnumerationOrder) {
  struct Case {
    const char* label;
    const char* xml;
    std::vector<CameraRecord> present;
    std::vector<std::string> accepted;
  };
  std::string upperCaseBoard = kBoardCamera;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upperCaseBoard) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The second case lists the "1-5" camera before the "1-4" one and expects them back that way, so
  // the result is filtered but not sorted. Matching ignores case on both sides: an upper-case path
  // passes the built-in prefix and keeps its own spelling in the list, and the file's "046D"
  // accepts a path with "046d".
  const Case cases[] = {
      {"the only camera is foreign", nullptr, {Camera(kWebcam)}, {}},
      {"board cameras among others",
       nullptr,
       {Camera(kWebcam), Camera(kSecondBoardCamera), Camera(kOtherCamera), Camera(kBoardCamera)},
       {kSecondBoardCamera, kBoardCamera}},
      {"letter case of the path does not matter",
       nullptr,
       {Camera(upperCaseBoard)},
       {upperCaseBoard}},
      {"file adds a camera",
       "<R><USBCamera vid=\"046D\" pid=\"0825\"/></R>",
       {Camera(kWebcam), Camera(kOtherCamera), Camera(kBoardCamera)},
       {kWebcam, kBoardCamera}},
      {"entries after an empty one are not read",
       "<R><USBCamera vid=\"046d\" pid=\"\"/><USBCamera vid=\"1234\" pid=\"5678\"/></R>",
       {Camera(kWebcam), Camera(kOtherCamera)},
       {}},
      {"no camera", nullptr, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(dir_.path() / kCameraDeviceFileName);
    state_->present = c.present;
    EXPECT_EQ(PathsOf(*MakeCatalog(c.xml)), c.accepted);
  }
}

TEST_F(CameraCatalogTest, refreshFollowsTheCamerasPresent) {
  state_->present = {Camera(kBoardCamera)};
  auto catalog = MakeCatalog();
  // The catalogue has enumerated once by itself, without a call to Refresh().
  EXPECT_EQ(state_->enumerations, 1);
  EXPECT_TRUE(catalog->HasPath(kBoardCamera));

  // The new list replaces the old one, so the camera that is gone can no longer be found.
  state_->present = {Camera(kSecondBoardCamera), Camera(kWebcam)};
  EXPECT_TRUE(catalog->Refresh());
  EXPECT_EQ(PathsOf(*catalog), std::vector<std::string>{kSecondBoardCamera});
  EXPECT_FALSE(catalog->HasPath(kBoardCamera));

  // A failed enumeration empties the list instead of keeping the last good one, so even a camera
  // that was offered a moment ago cannot be chosen.
  state_->fails = true;
  EXPECT_FALSE(catalog->Refresh());
  EXPECT_TRUE(catalog->Cameras().empty());
  EXPECT_FALSE(catalog->ChooseDevicePath(kSecondBoardCamera).has_value());

  // The failure does not stick: the fake still holds the same two cameras, and the next successful
  // refresh brings the accepted one back.
  state_->fails = false;
  EXPECT_TRUE(catalog->Refresh());
  EXPECT_TRUE(catalog->HasPath(kSecondBoardCamera));
}

TEST_F(CameraCatalogTest, hasPathIgnoresCaseButNotOtherDifferences) {
  state_->present = {Camera(kBoardCamera), Camera(kWebcam)};
  auto catalog = MakeCatalog();
  struct Case {
    std::string path;
    bool found;
  };
  // One character less and one more both fail, which shows that whole paths are compared and not
  // prefixes, unlike the test for acceptance.
  const Case cases[] = {
      {kBoardCamera, true},
      {"\\\\?\\USB#VID_A088&PID_0820&MI_00#1-4#{65E8773D-8F56-11D0-A3B9-00A0C9223196}", true},
      {kBoardCamera.substr(0, kBoardCamera.size() - 1), false},
      {kBoardCamera + "x", false},
      {kSecondBoardCamera, false},
      {kWebcam, false},  // present but not accepted
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(catalog->HasPath(c.path), c.found);
  }
}

TEST_F(CameraCatalogTest, findFormatMatchesNameExactlyOnTheNamedCamera) {
  const CameraFormat mjpg720 = MakeCameraFormat(V4L2_PIX_FMT_MJPEG, 1280, 720, 1, 30);
  // This format and the next differ only in the last argument, 15 and 30. The name does not show
  // it: both are "640 X 480 YUY2", and the lookup takes the one listed first, this one.
  const CameraFormat yuy2Slow = MakeCameraFormat(V4L2_PIX_FMT_YUYV, 640, 480, 1, 15);
  const CameraFormat yuy2Fast = MakeCameraFormat(V4L2_PIX_FMT_YUYV, 640, 480, 1, 30);
  const CameraFormat yuy2Small = MakeCameraFormat(V4L2_PIX_FMT_YUYV, 320, 240, 1, 30);
  state_->present = {Camera(kBoardCamera, {mjpg720, yuy2Slow, yuy2Fast}),
                     Camera(kSecondBoardCamera, {yuy2Small})};
  auto catalog = MakeCatalog();
  struct Case {
    const char* label;
    std::string path;
    const char* name;
    const CameraFormat* found;  // null: none
  };
  // The path is compared without regard to case, but the name must match to the letter, including
  // the capital X and the absence of trailing spaces. A format is looked for only on the camera
  // named, even if another accepted camera has it.
  const Case cases[] = {
      {"first of two with the name", kBoardCamera, "640 X 480 YUY2", &yuy2Slow},
      {"mjpg", kBoardCamera, "1280 X 720 MJPG", &mjpg720},
      {"path in other case",
       "\\\\?\\USB#VID_A088&PID_0820&MI_00#1-4#{65E8773D-8F56-11D0-A3B9-"
       "00A0C9223196}",
       "1280 X 720 MJPG", &mjpg720},
      {"name in other case", kBoardCamera, "640 x 480 YUY2", nullptr},
      {"code in other case", kBoardCamera, "640 X 480 yuy2", nullptr},
      {"trailing space", kBoardCamera, "640 X 480 YUY2 ", nullptr},
      {"format of another camera", kBoardCamera, "320 X 240 YUY2", nullptr},
      {"the other camera's own", kSecondBoardCamera, "320 X 240 YUY2", &yuy2Small},
      {"unknown camera", kWebcam, "640 X 480 YUY2", nullptr},
      {"empty name", kBoardCamera, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::optional<CameraFormat> format = catalog->FindFormat(c.path, c.name);
    // Must be an ASSERT: it stops the test before c.found, null when nothing is expected, could be
    // dereferenced below.
    ASSERT_EQ(format.has_value(), c.found != nullptr);
    if (format) {
      EXPECT_EQ(std::memcmp(&format->videoInfo, &c.found->videoInfo, sizeof(VideoInfoHeader)), 0);
    }
  }
}

TEST_F(CameraCatalogTest, formatOrDefaultFallsBackToBuiltInEntry) {
  const CameraFormat mjpg = MakeCameraFormat(V4L2_PIX_FMT_MJPEG, 640, 480, 1, 60);
  state_->present = {Camera(kBoardCamera, {mjpg})};
  auto catalog = MakeCatalog();
  const CameraFormat builtIn = DefaultCameraFormat();
  struct Case {
    const char* label;
    std::string path;
    const char* name;
    const CameraFormat* expected;
  };
  // Where FindFormat returns nothing, the caller gets the built-in format here, be it the name,
  // its case or the camera that does not match. The caller cannot tell from the result that a
  // fallback took place.
  const Case cases[] = {
      {"found", kBoardCamera, "640 X 480 MJPG", &mjpg},
      {"differs in case only", kBoardCamera, "640 x 480 mjpg", &builtIn},
      {"not offered", kBoardCamera, "640 X 480 YUY2", &builtIn},
      {"camera gone", kSecondBoardCamera, "640 X 480 MJPG", &builtIn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const CameraFormat format = catalog->FormatOrDefault(c.path, c.name);
    EXPECT_EQ(std::memcmp(&format.videoInfo, &c.expected->videoInfo, sizeof(VideoInfoHeader)), 0);
  }
}

TEST_F(CameraCatalogTest, chooseDevicePathPrefersPresentFavourite) {
  struct Case {
    const char* label;
    std::vector<CameraRecord> present;
    std::string favourite;
    std::optional<std::string> chosen;
  };
  const std::string upperFavourite =
      "\\\\?\\USB#VID_A088&PID_0820&MI_00#1-5#{65E8773D-8F56-"
      "11D0-A3B9-00A0C9223196}";
  // A favourite counts only if it is both present and accepted; otherwise the first accepted
  // camera in enumeration order is taken, or none. A favourite that matches in other case comes
  // back in the spelling asked for, not in the one the camera was listed with.
  const Case cases[] = {
      {"favourite present",
       {Camera(kBoardCamera), Camera(kSecondBoardCamera)},
       kSecondBoardCamera,
       kSecondBoardCamera},
      {"favourite in other case",
       {Camera(kBoardCamera), Camera(kSecondBoardCamera)},
       upperFavourite,
       upperFavourite},
      {"favourite gone", {Camera(kBoardCamera)}, kSecondBoardCamera, kBoardCamera},
      {"favourite not accepted", {Camera(kWebcam), Camera(kBoardCamera)}, kWebcam, kBoardCamera},
      {"no favourite", {Camera(kSecondBoardCamera), Camera(kBoardCamera)}, "", kSecondBoardCamera},
      {"no accepted camera", {Camera(kWebcam)}, kWebcam, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    state_->present = c.present;
    EXPECT_EQ(MakeCatalog()->ChooseDevicePath(c.favourite), c.chosen);
  }
}

TEST_F(CameraCatalogTest, formatNamesListTheCamerasFormatsInOrder) {
  state_->present = {Camera(kBoardCamera, {MakeCameraFormat(V4L2_PIX_FMT_MJPEG, 1280, 720, 1, 30),
                                           MakeCameraFormat(V4L2_PIX_FMT_YUYV, 640, 480, 1, 30)})};
  auto catalog = MakeCatalog();
  // A name is width, " X ", height and a four-letter code; V4L2's MJPEG shows as MJPG and its YUYV
  // as YUY2.
  EXPECT_EQ(catalog->FormatNames(kBoardCamera),
            (std::vector<std::string>{"1280 X 720 MJPG", "640 X 480 YUY2"}));
  // The webcam is not in the catalogue, and an unknown path gives an empty list rather than an
  // error.
  EXPECT_TRUE(catalog->FormatNames(kWebcam).empty());
}

// The machine's own cameras through udev and V4L2. Without capture nodes the
// list is empty and the enumeration still succeeds.
TEST(UdevCameraSource_Enumerate, listsOnlyUsbCaptureNodesWithoutError) {
  UdevCameraSource source;
  std::vector<CameraRecord> cameras = {CameraRecord{}};  // replaced, not appended to
  ASSERT_TRUE(source.Enumerate(cameras));
  bool anyNode = false;
  std::error_code ec;
  // With ec given, a directory that cannot be opened yields an empty loop instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
    if (entry.path().filename().string().rfind("video", 0) == 0) anyNode = true;
  }
  // Only this direction can be checked: a video node may exist without being a USB capture device,
  // so nodes in /dev do not promise any camera.
  if (!anyNode) {
    EXPECT_TRUE(cameras.empty());
  }
  for (const CameraRecord& camera : cameras) {
    SCOPED_TRACE(camera.deviceNode);
    EXPECT_TRUE(PathHasPrefix(camera.devicePath, "\\\\?\\usb#vid_"));
    EXPECT_EQ(camera.deviceNode.rfind("/dev/", 0), 0u);
    EXPECT_GE(camera.deviceInstance, 0);
  }
}

// The program's own catalogue: "CameraDevice.xml" from the current
// directory, cameras from udev. Without an accepted camera the built-in
// format is what capture would use.
TEST(CameraCatalog_System, readsCurrentDirectoryFileAndOffersDefaultFormat) {
  test::TempDir dir;
  ASSERT_TRUE(dir.valid());
  std::ofstream(dir.path() / kCameraDeviceFileName)
      << "<R><USBCamera vid=\"046d\" pid=\"0825\"/></R>";
  // Declared after dir, so it is destroyed first, while the directory it switched to still exists.
  test::ScopedCurrentDirectory inDir(dir.path());
  ASSERT_TRUE(inDir.changed());
  CCameraCatalog catalog;
  EXPECT_EQ(catalog.Prefixes(),
            (std::vector<std::string>{kBuiltInCameraPrefix, "\\\\?\\usb#vid_046d&pid_0825"}));
  EXPECT_TRUE(catalog.Refresh());
  for (const CameraRecord& camera : catalog.Cameras()) {
    EXPECT_TRUE(catalog.IsAccepted(camera.devicePath)) << camera.devicePath;
  }
  // Depends on the machine: with an accepted camera plugged in, its path and formats cannot be
  // known in advance, so the choice and the fallback are checked only for an empty list.
  if (catalog.Cameras().empty()) {
    EXPECT_FALSE(catalog.ChooseDevicePath("").has_value());
    const CameraFormat format = catalog.FormatOrDefault("", "640 X 480 YUY2");
    const CameraFormat builtIn = DefaultCameraFormat();
    EXPECT_EQ(std::memcmp(&format.videoInfo, &builtIn.videoInfo, sizeof(VideoInfoHeader)), 0);
  }
}

}  // namespace
}  // namespace lumeno::capture
