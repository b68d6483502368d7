/*
 * Checks how a camera list in XML becomes device path prefixes, first from text in memory, then
 * from files. The parser takes the USBCamera children of the root in document order and ends at
 * the first one lacking a vid or pid, keeping what it has by then. Malformed text gives an empty
 * list even if a complete camera came first. The file reader follows the same rules and also
 * answers with an empty list for a missing, oversized or special file, so callers have one failure
 * result to handle.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "CameraDeviceXml.h"
#include "ForkedCheck.h"
#include "TempDir.h"

namespace lumeno::capture {
namespace {

using Prefixes = std::vector<std::string>;

const std::string kLogitech = "\\\\?\\usb#vid_046d&pid_0825";
const std::string kOther = "\\\\?\\usb#vid_1234&pid_5678";

TEST(CameraDeviceXml_Parse, takesUsbCamerasUntilFirstIncompleteOne) {
  struct Case {
    const char* label;
    const char* xml;
    Prefixes prefixes;
  };
  // An incomplete camera ends the reading but is no error: in the third case the first camera
  // stays and the good one after the gap is lost. Elements of another name, including "usbcamera"
  // in lower case, are skipped even when their attributes are empty. Values are copied with their
  // case and spaces, so "0820 " keeps its trailing blank.
  const Case cases[] = {
      {"two cameras",
       "<List><USBCamera vid=\"046d\" pid=\"0825\"/><USBCamera vid=\"1234\" pid=\"5678\"/></List>",
       {kLogitech, kOther}},
      {"empty pid stops before a good one",
       "<List><USBCamera vid=\"046d\" pid=\"\"/><USBCamera vid=\"1234\" pid=\"5678\"/></List>",
       {}},
      {"empty vid stops after a good one",
       "<List><USBCamera vid=\"046d\" pid=\"0825\"/><USBCamera vid=\"\" pid=\"1\"/>"
       "<USBCamera vid=\"1234\" pid=\"5678\"/></List>",
       {kLogitech}},
      {"missing pid stops",
       "<List><USBCamera vid=\"046d\"/><USBCamera vid=\"1234\" pid=\"5678\"/></List>",
       {}},
      {"other elements are passed over",
       "<List><Note vid=\"1\" pid=\"2\"/><USBCamera vid=\"046d\" pid=\"0825\"/><Note/>"
       "<USBCamera vid=\"1234\" pid=\"5678\"/></List>",
       {kLogitech, kOther}},
      {"an element named differently does not stop the reading",
       "<List><usbcamera vid=\"\"/><USBCamera vid=\"046d\" pid=\"0825\"/></List>",
       {kLogitech}},
      {"nested cameras do not count",
       "<List><Group><USBCamera vid=\"046d\" pid=\"0825\"/></Group></List>",
       {}},
      {"values taken as text",
       "<Root><USBCamera vid=\"A088\" pid=\"0820 \"/></Root>",
       {"\\\\?\\usb#vid_A088&pid_0820 "}},
      {"no cameras", "<List/>", {}},
      {"camera as the root", "<USBCamera vid=\"046d\" pid=\"0825\"/>", {}},
      {"not xml", "vid=046d pid=0825", {}},
      {"unclosed element", "<List><USBCamera vid=\"046d\" pid=\"0825\"/>", {}},
      {"empty text", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ParseCameraDevicePrefixes(c.xml), c.prefixes);
  }
}

TEST(CameraDeviceXml_Parse, stopsAtEmbeddedZeroByte) {
  // The explicit length of 48 keeps the zero byte in the string: 40 characters before it, the byte
  // itself, then 7 for the closing tag. Reading ends at the zero, so the list looks unclosed and
  // its complete camera is dropped.
  const std::string text("<List><USBCamera vid=\"046d\" pid=\"0825\"/>\0</List>", 48);
  EXPECT_EQ(ParseCameraDevicePrefixes(text), Prefixes{});
}

class CameraDeviceXmlFileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    const std::filesystem::path path = dir_.path() / name;
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  test::TempDir dir_;
};

TEST_F(CameraDeviceXmlFileTest, readsFileOrGivesNone) {
  ASSERT_TRUE(dir_.valid());
  const std::string good = Write("good.xml", "<L><USBCamera vid=\"046d\" pid=\"0825\"/></L>\n");
  EXPECT_EQ(ReadCameraDevicePrefixes(good), Prefixes{kLogitech});
  EXPECT_EQ(ReadCameraDevicePrefixes((dir_.path() / "missing.xml").string()), Prefixes{});
  EXPECT_EQ(ReadCameraDevicePrefixes(dir_.path().string()), Prefixes{});  // a folder
  // Far over any real list: refused rather than parsed.
  std::string huge = "<L><USBCamera vid=\"046d\" pid=\"0825\"/>";
  // One MiB of blanks keeps the XML well formed around a good camera, so the empty result can come
  // only from the size.
  huge.append(std::size_t{1} << 20, ' ');
  huge += "</L>";
  EXPECT_EQ(ReadCameraDevicePrefixes(Write("huge.xml", huge)), Prefixes{});
}

// Start-up reads the file on the user-interface thread: a FIFO there must not
// wait for a writer, nor an endless device feed the reader for ever.
TEST_F(CameraDeviceXmlFileTest, fifoOrDeviceReadsAsNoCameras) {
  ASSERT_TRUE(dir_.valid());
  const std::filesystem::path fifo = dir_.path() / "CameraDevice.xml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::filesystem::path device = dir_.path() / "device.xml";
  // The link gives the endless device an ordinary file name inside the test folder.
  std::filesystem::create_symlink("/dev/zero", device);
  const std::string problem = test::RunForkedWithin([&]() -> std::string {
    for (const std::filesystem::path& path : {fifo, device})
      if (!ReadCameraDevicePrefixes(path.string()).empty()) return path.string() + " gave cameras";
    return "";
  });
  EXPECT_EQ(problem, "");
}

// The fuzzer's seed files, each with what it must give.
TEST(CameraDeviceXml_Corpus, eachSeedGivesItsPrefixes) {
  const std::filesystem::path corpus =
      std::filesystem::path(__FILE__).parent_path() / "../../fuzz/corpus/cameradevice";
  // Pairs each seed name with its result. In entities.xml the prefix holds a plain '&', so
  // entities are decoded before the value is used.
  const std::map<std::string, Prefixes> expected = {
      {"any-root-name.xml", {"\\\\?\\usb#vid_A088&pid_0821"}},
      {"binary.xml", {}},
      {"camera-as-root.xml", {}},
      {"comment-and-second-root.xml", {kLogitech}},
      {"declaration-only.xml", {}},
      {"empty-pid-stops.xml", {}},
      {"empty.xml", {}},
      {"entities.xml", {"\\\\?\\usb#vid_&A&pid_0825"}},
      {"mismatched-tag.xml", {}},
      {"missing-vid-stops.xml", {kLogitech}},
      {"other-elements.xml", {kLogitech, kOther}},
      {"truncated.xml", {}},
      {"two-cameras.xml", {kLogitech, kOther}},
  };
  // The lookup below catches a seed missing from the table; this count catches a table entry whose
  // seed is gone. Together they keep folder and table in step.
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    const auto want = expected.find(name);
    // Must be an ASSERT, because the next line dereferences the iterator.
    ASSERT_NE(want, expected.end()) << "a seed without an expectation";
    EXPECT_EQ(ReadCameraDevicePrefixes(entry.path().string()), want->second);
    ++seen;
  }
  EXPECT_EQ(seen, expected.size());
}

}  // namespace
}  // namespace lumeno::capture
