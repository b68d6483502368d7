/*
 * Checks the text form of USB camera device paths: building a full path from ids, building the
 * shorter vendor and product prefix, and comparing paths. A built path is expected to begin with
 * the matching prefix, which is how a camera gets recognised as the built-in one. Both comparisons
 * ignore letter case, while the builder lowers its hex ids and leaves the bus path alone.
 */
#include <gtest/gtest.h>

#include "CameraDevicePath.h"

namespace lumeno::capture {
namespace {

TEST(CameraDevicePath_Build, namesUsbInterfaceInLowerCaseHex) {
  struct Case {
    const char* label;
    UsbCameraIds ids;
    const char* path;
  };
  // Vendor and product need exactly four hex digits, the interface exactly two, and the bus path
  // at least one character and no '#', since '#' separates the parts of the path. A record that
  // breaks one of these rules gives an empty string, not a partial path.
  const Case cases[] = {
      {"built-in camera",
       {"a088", "0820", "00", "1-4"},
       "\\\\?\\usb#vid_a088&pid_0820&mi_00#1-4#{65e8773d-8f56-11d0-a3b9-00a0c9223196}"},
      {"upper-case ids",
       {"046D", "08E5", "0A", "3-1.2"},
       "\\\\?\\usb#vid_046d&pid_08e5&mi_0a#3-1.2#{65e8773d-8f56-11d0-a3b9-00a0c9223196}"},
      {"bus path kept as is",
       {"1234", "abcd", "02", "USB-Ab"},
       "\\\\?\\usb#vid_1234&pid_abcd&mi_02#USB-Ab#{65e8773d-8f56-11d0-a3b9-00a0c9223196}"},
      {"short vendor", {"a08", "0820", "00", "1-4"}, ""},
      {"long product", {"a088", "08200", "00", "1-4"}, ""},
      {"non-hex vendor", {"a0g8", "0820", "00", "1-4"}, ""},
      {"one-digit interface", {"a088", "0820", "0", "1-4"}, ""},
      {"missing interface", {"a088", "0820", "", "1-4"}, ""},
      {"empty bus path", {"a088", "0820", "00", ""}, ""},
      {"hash in bus path", {"a088", "0820", "00", "1#4"}, ""},
      {"missing ids", {"", "", "", ""}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(BuildCameraDevicePath(c.ids), c.path);
  }
}

TEST(CameraDevicePath_Build, builtInCameraMatchesBuiltInPrefix) {
  const std::string path = BuildCameraDevicePath({"A088", "0820", "00", "2-1"});
  EXPECT_TRUE(PathHasPrefix(path, kBuiltInCameraPrefix));
  // Product 0821 differs from the built-in 0820 in the last digit of the prefix alone, so the
  // comparison has to reach its end.
  EXPECT_FALSE(
      PathHasPrefix(BuildCameraDevicePath({"a088", "0821", "00", "2-1"}), kBuiltInCameraPrefix));
}

// Unlike the path builder, the prefix builder checks and lowers nothing: "X Y" and "&" land in the
// result as given.
TEST(CameraDevicePath_MakeUsbCameraPrefix, takesValuesAsText) {
  EXPECT_EQ(MakeUsbCameraPrefix("046d", "0825"), "\\\\?\\usb#vid_046d&pid_0825");
  EXPECT_EQ(MakeUsbCameraPrefix("X Y", "&"), "\\\\?\\usb#vid_X Y&pid_&");
}

TEST(CameraDevicePath_PathHasPrefix, comparesTheStartIgnoringCase) {
  struct Case {
    const char* path;
    const char* prefix;
    bool accepted;
  };
  // The prefix must fit whole at position 0: a path one character short fails, equal lengths pass,
  // and an empty prefix accepts every path.
  const Case cases[] = {
      {"\\\\?\\usb#vid_a088&pid_0820&mi_00#1-4#{x}", "\\\\?\\usb#vid_a088&pid_0820", true},
      {"\\\\?\\USB#VID_A088&PID_0820&MI_00#1-4#{x}", "\\\\?\\usb#vid_a088&pid_0820", true},
      {"\\\\?\\usb#vid_a088&pid_0820", "\\\\?\\USB#Vid_A088&Pid_0820", true},
      {"\\\\?\\usb#vid_a088&pid_082", "\\\\?\\usb#vid_a088&pid_0820", false},
      {"\\\\?\\usb#vid_a088&pid_0821&mi_00", "\\\\?\\usb#vid_a088&pid_0820", false},
      {"x\\\\?\\usb#vid_a088&pid_0820", "\\\\?\\usb#vid_a088&pid_0820", false},
      {"", "\\\\?\\usb#vid_a088&pid_0820", false},
      {"anything", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " / " + c.prefix);
    EXPECT_EQ(PathHasPrefix(c.path, c.prefix), c.accepted);
  }
}

TEST(CameraDevicePath_SamePath, ignoresLetterCaseOnly) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"\\\\?\\usb#vid_a088", "\\\\?\\USB#VID_A088", true},
      {"\\\\?\\usb#vid_a088", "\\\\?\\usb#vid_a088 ", false},
      {"\\\\?\\usb#vid_a088", "\\\\?\\usb#vid_a08", false},
      {"", "", true},
      {"a", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(SamePath(c.a, c.b), c.same);
    // Swapping the arguments must not change the answer, also when one string is a prefix of the
    // other.
    EXPECT_EQ(SamePath(c.b, c.a), c.same);
  }
}

}  // namespace
}  // namespace lumeno::capture
