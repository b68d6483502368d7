/*
 * Checks how the mount table is parsed, joined with device data, classified by drive type and
 * searched by path. ParseMountInfo turns mountinfo text into lines, and the system mount table
 * combines those with sysfs, /dev and the label links into entries, which DriveTypeOfPath then
 * searches with no further input. FakeSystem builds all these sources in a temporary folder, so
 * drives can be classified without the hardware; a disk has to be added there before its SCSI type
 * is set. One test reads the running system instead and checks only relations that do not depend
 * on the machine.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ScopedCurrentDirectory.h"
#include "TempDir.h"
#include "platform/mounts.h"

namespace fs = std::filesystem;
namespace platform = lumeno::platform;
using lumeno::test::TempDir;
using platform::DriveType;
using platform::MountEntry;

namespace {

// A backslash and three octal digits make one byte: \040 is 32, a space. The largest value is
// \377, so \400, which would be 256, stays as it is, and so does any escape that is malformed or
// cut off.
TEST(Mounts_DecodeMountEscapes, turnsOctalEscapesIntoBytes) {
  struct Case {
    const char* in;
    // The split literal in the \303\274 row keeps the compiler from reading the b and e of "ber"
    // as more hex digits of \xbc.
    const char* out;
  } cases[] = {
      {"/media/u/My\\040Stick", "/media/u/My Stick"},
      {"a\\011b\\012c\\134d", "a\tb\nc\\d"},
      {"\\303\\274ber",
       "\xc3\xbc"
       "ber"},
      {"no escapes", "no escapes"},
      {"bad\\09x", "bad\\09x"},    // 9 is not octal
      {"big\\400", "big\\400"},    // above one byte
      {"short\\04", "short\\04"},  // cut off
      {"end\\", "end\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(platform::DecodeMountEscapes(c.in), c.out);
  }
}

// Needs \x and two hex digits, in either case. \x2f yields a slash, which a link's file name could
// not contain directly. A backslash followed by n is not an escape here and stays two characters.
TEST(Mounts_DecodeLabelEscapes, turnsHexEscapesIntoBytes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"KLMBRW@3075", "KLMBRW@3075"}, {"My\\x20Stick", "My Stick"}, {"a\\x2fb", "a/b"},
      {"\\xC3\\xBC", "\xc3\xbc"},     {"bad\\xg1", "bad\\xg1"},     {"short\\x2", "short\\x2"},
      {"plain\\n", "plain\\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(platform::DecodeLabelEscapes(c.in), c.out);
  }
}

TEST(Mounts_ParseMountInfo, readsWellFormedLinesAndSkipsTheRest) {
  // The line for /dev/sdb1 has two optional fields before the lone dash and the others have none,
  // so the file system type has to be found from the dash and not by a fixed field number.
  const std::string text =
      "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
      "garbage\n"
      "40 28 8:17 / /media/u/A\\040B rw shared:5 master:1 - vfat /dev/sdb1 rw,uid=1000\n"
      "41 28 8:18 / /x rw vfat /dev/sdb2 rw\n"            // no separator
      "42 28 8:19 / /y rw -\n"                            // nothing after it
      "43 28 0:50 /@home /home rw - btrfs /dev/vda2 rw";  // no final newline
  const auto lines = platform::ParseMountInfo(text);
  // Three of the six lines are dropped, so the indexes below count only those kept: lines[2] is
  // the last line of the text.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].mountPoint, "/");
  EXPECT_EQ(lines[0].majorMinor, "254:0");
  EXPECT_EQ(lines[0].fsType, "ext4");
  EXPECT_EQ(lines[0].source, "/dev/vda");
  // The \040 is already decoded here, so callers see the real path.
  EXPECT_EQ(lines[1].mountPoint, "/media/u/A B");
  EXPECT_EQ(lines[1].fsType, "vfat");
  EXPECT_EQ(lines[1].source, "/dev/sdb1");
  // The root field names the part of the file system that is mounted, here a btrfs subvolume, and
  // is kept apart from the mount point.
  EXPECT_EQ(lines[2].root, "/@home");
  EXPECT_EQ(lines[2].mountPoint, "/home");
  EXPECT_EQ(lines[2].majorMinor, "0:50");
}

// A folder that imitates /proc/self/mountinfo, /sys and /dev for the system
// mount table, with real files and links.
class FakeSystem {
 public:
  // The folders have to exist before any disk is added, since AddNode puts links and files into
  // them; creating labelDir creates dev as well. The mountinfo file itself appears only with
  // SetMountInfo.
  FakeSystem() {
    sources_.mountInfo = (root() / "mountinfo").string();
    sources_.sysRoot = (root() / "sys").string();
    sources_.devRoot = (root() / "dev").string();
    sources_.labelDir = (root() / "dev/disk/by-label").string();
    fs::create_directories(root() / "sys/class/block");
    fs::create_directories(root() / "sys/dev/block");
    fs::create_directories(sources_.labelDir);
  }

  const fs::path& root() const { return dir_.path(); }
  const platform::MountSources& sources() const { return sources_; }

  // A disk at devicePath under sys/devices with its partitions ("sdb1"...),
  // numbered from major:firstMinor.
  void AddDisk(const std::string& devicePath, const std::string& disk, int major, int firstMinor,
               const std::string& removable, const std::vector<std::string>& partitions) {
    // The device path carries the bus the disk hangs on, such as a usb1 component, so it is test
    // data in its own right and not just a location.
    const fs::path diskDir = root() / "sys/devices" / devicePath / "block" / disk;
    fs::create_directories(diskDir);
    Write(diskDir / "removable", removable + "\n");
    AddNode(disk, diskDir, major, firstMinor);
    int minor = firstMinor;
    // Partitions take the minor numbers after the disk's own: sdb at 8:16 gives sdb1 8:17 and sdb2
    // 8:18. The mountinfo text of a test must use the same numbers.
    for (const std::string& part : partitions) {
      fs::create_directories(diskDir / part);
      // Each partition gets the same text, so this file marks a partition but does not tell one
      // from another.
      Write(diskDir / part / "partition", "1\n");
      AddNode(part, diskDir / part, major, ++minor);
    }
  }

  void SetScsiType(const std::string& disk, const std::string& type) {
    // canonical follows the class link to the disk's real folder and throws if the disk has not
    // been added yet.
    const fs::path dir = fs::canonical(root() / "sys/class/block" / disk) / "device";
    fs::create_directories(dir);
    Write(dir / "type", type + "\n");
  }

  // A udev label link: escapedLabel -> ../../device.
  void AddLabel(const std::string& escapedLabel, const std::string& device) {
    // Two levels up from dev/disk/by-label is dev, so the link reaches the file that AddNode made.
    // The link's name keeps its escapes, and decoding them is left to the table.
    fs::create_symlink("../../" + device, fs::path(sources_.labelDir) / escapedLabel);
  }

  void AddDevLink(const std::string& link, const std::string& target) {
    // Creates folders such as dev/disk/by-uuid on demand. A relative target is resolved from the
    // link's folder, not from dev.
    fs::create_directories((root() / "dev" / link).parent_path());
    fs::create_symlink(target, root() / "dev" / link);
  }

  void SetMountInfo(const std::string& text) { Write(sources_.mountInfo, text); }

 private:
  // Makes a device findable by name and by number, as sysfs does. Its entry in dev is a plain
  // empty file, so a stat of it yields no device number; that comes from the sys/dev/block link.
  void AddNode(const std::string& name, const fs::path& sysDir, int major, int minor) {
    fs::create_symlink(sysDir, root() / "sys/class/block" / name);
    fs::create_symlink(
        sysDir, root() / "sys/dev/block" / (std::to_string(major) + ":" + std::to_string(minor)));
    Write(root() / "dev" / name, "");
  }

  static void Write(const fs::path& path, const std::string& text) {
    // Opening truncates, so a second SetMountInfo replaces the first text. Missing folders are not
    // created, and a failed write goes unreported.
    std::ofstream(path, std::ios::binary) << text;
  }

  TempDir dir_;
  platform::MountSources sources_;
};

TEST(Mounts_SystemTable, classifiesEveryKindOfMount) {
  FakeSystem sys;
  sys.AddDisk("pci0000:00/0000:00:04.0/virtio1", "vda", 254, 0, "0", {"vda1", "vda2"});
  // The removable flag is 0, yet the rows for sdb1 and sdb2 expect kRemovable: a USB disk counts
  // as removable because of its device path.
  sys.AddDisk("pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0", "sdb", 8, 16,
              "0", {"sdb1", "sdb2"});
  // The opposite case: no USB in the path, but the flag is 1, and that is enough for kRemovable.
  sys.AddDisk("pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0", "sdc", 8, 32, "1",
              {"sdc1"});
  sys.AddDisk("pci0000:00/0000:00:17.0/ata4/host3/target3:0:0/3:0:0:0", "sdd", 8, 48, "0",
              {"sdd1"});
  sys.SetScsiType("sdd", "5");
  sys.AddDisk("pci0000:00/0000:00:17.0/ata5/host4/target4:0:0/4:0:0:0", "sr0", 11, 0, "1", {});
  // A loop device with no removable flag and no SCSI type; its row expects kCdRom for the iso9660
  // image mounted from it.
  sys.AddDisk("virtual", "loop0", 7, 0, "0", {});
  // \x40 is 64, the character @, so the label must come out as KLMBRW@3075.
  sys.AddLabel("KLMBRW\\x403075", "sdb1");
  sys.AddLabel("My\\x20Card", "sdc1");
  sys.AddDevLink("disk/by-uuid/1234-ABCD", "../../sdb2");
  // The btrfs line is the reverse of the first one: 0:44 belongs to no disk here, so vda2 has to
  // come from the source /dev/vda2. For the by-uuid source the table must report sdb2, not the
  // name of the link.
  sys.SetMountInfo(
      "21 1 254:1 / / rw - ext4 /dev/root rw\n"  // no such node: found by number
      "22 21 8:17 / /media/u/KLMBRW@3075 rw - vfat /dev/sdb1 rw\n"
      "23 21 8:18 / /media/u/second rw shared:5 - exfat /dev/disk/by-uuid/1234-ABCD rw\n"
      "24 21 8:33 / /media/u/My\\040Card rw - vfat /dev/sdc1 rw\n"
      "25 21 11:0 / /media/u/DVD rw - udf /dev/sr0 ro\n"
      "26 21 8:49 / /media/u/BluRay rw - udf /dev/sdd1 ro\n"
      "27 21 7:0 / /mnt/iso ro - iso9660 /dev/loop0 ro\n"
      "28 21 0:40 / /net/share rw - nfs4 server:/export rw\n"
      "29 21 0:41 / /mnt/ssh rw - fuse.sshfs user@host:/ rw\n"
      "30 21 0:42 / /run/user/1000 rw - tmpfs tmpfs rw\n"
      "31 21 0:43 / /var/lib/c/merged rw - overlay overlay rw\n"
      "32 21 0:44 /@home /home rw - btrfs /dev/vda2 rw\n"
      "33 21 0:45 / /proc rw - proc proc rw\n");
  // Rows stand in the order of the mountinfo lines and are compared by index. Mounts without a
  // block device, such as nfs4 or tmpfs, expect an empty device and label.
  struct Case {
    const char* mountPoint;
    DriveType type;
    const char* device;
    const char* label;
    const char* root;
  } cases[] = {
      {"/", DriveType::kFixed, "vda1", "", "/"},
      {"/media/u/KLMBRW@3075", DriveType::kRemovable, "sdb1", "KLMBRW@3075", "/"},
      {"/media/u/second", DriveType::kRemovable, "sdb2", "", "/"},
      {"/media/u/My Card", DriveType::kRemovable, "sdc1", "My Card", "/"},
      {"/media/u/DVD", DriveType::kCdRom, "sr0", "", "/"},
      {"/media/u/BluRay", DriveType::kCdRom, "sdd1", "", "/"},
      {"/mnt/iso", DriveType::kCdRom, "loop0", "", "/"},
      {"/net/share", DriveType::kRemote, "", "", "/"},
      {"/mnt/ssh", DriveType::kRemote, "", "", "/"},
      {"/run/user/1000", DriveType::kRamDisk, "", "", "/"},
      {"/var/lib/c/merged", DriveType::kUnknown, "", "", "/"},
      {"/home", DriveType::kFixed, "vda2", "", "/@home"},
      {"/proc", DriveType::kUnknown, "", "", "/"},
  };
  const std::vector<MountEntry> entries =
      platform::CreateSystemMountTable(sys.sources())->Entries();
  // Has to stop the test on a mismatch, as the loop indexes cases by the entries' count.
  ASSERT_EQ(entries.size(), std::size(cases));
  for (size_t i = 0; i < entries.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.mountPoint);
    EXPECT_EQ(entries[i].mountPoint, c.mountPoint);
    EXPECT_EQ(entries[i].type, c.type);
    EXPECT_EQ(entries[i].device, c.device);
    EXPECT_EQ(entries[i].label, c.label);
    EXPECT_EQ(entries[i].root, c.root);
  }
}

TEST(Mounts_SystemTable, missingSourcesGiveNoEntriesOrNoLabels) {
  FakeSystem sys;
  platform::MountSources sources = sys.sources();
  // No file of this name is ever made; unreadable mount information must give an empty table.
  sources.mountInfo = (sys.root() / "absent").string();
  EXPECT_TRUE(platform::CreateSystemMountTable(sources)->Entries().empty());

  // The disk is 8:64, so sde1 becomes 8:65, the number in the line below.
  sys.AddDisk("pci0000:00/usb2/2-1/host7/target7:0:0/7:0:0:0", "sde", 8, 64, "1", {"sde1"});
  sys.SetMountInfo("22 21 8:65 / /media/e rw - vfat /dev/sde1 rw\n");
  // Taken afresh to get the good mountinfo path back, so that only the label folder is missing
  // this time.
  sources = sys.sources();
  sources.labelDir = (sys.root() / "no-labels").string();
  const auto entries = platform::CreateSystemMountTable(sources)->Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].type, DriveType::kRemovable);
  EXPECT_EQ(entries[0].label, "");
}

TEST(Mounts_SystemTable, liveTableIsPlausible) {
  // The table and the file are read one after the other, so comparing them presumes that no mount
  // changes in between.
  const std::vector<MountEntry> entries = platform::CreateSystemMountTable()->Entries();
  std::ifstream in("/proc/self/mountinfo");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto lines = platform::ParseMountInfo(text);
  ASSERT_FALSE(entries.empty());
  // The table keeps one entry for each parsed line, including kinds it cannot classify, which is
  // what lets both be walked with one index.
  ASSERT_EQ(entries.size(), lines.size());
  bool sawRoot = false;
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].mountPoint);
    EXPECT_EQ(entries[i].mountPoint, lines[i].mountPoint);
    // Stops the test here because front() on an empty string is undefined.
    ASSERT_FALSE(entries[i].mountPoint.empty());
    EXPECT_EQ(entries[i].mountPoint.front(), '/');
    sawRoot |= entries[i].mountPoint == "/";
    if (lines[i].fsType == "tmpfs") {
      EXPECT_EQ(entries[i].type, DriveType::kRamDisk);
    }
    if (lines[i].fsType == "proc" || lines[i].fsType == "sysfs") {
      EXPECT_EQ(entries[i].type, DriveType::kUnknown);
    }
    // Whenever a device is named, it must exist in sysfs and the type must be known. An empty
    // device says nothing, as network and memory mounts have none.
    if (!entries[i].device.empty()) {
      EXPECT_TRUE(fs::exists("/sys/class/block/" + entries[i].device));
      EXPECT_NE(entries[i].type, DriveType::kUnknown);
    }
  }
  EXPECT_TRUE(sawRoot);
  const std::string cwd = lumeno::test::ScopedCurrentDirectory::Current();
  // With "/" in the table, every absolute path lies under some mount, so the current directory
  // cannot be without a root.
  EXPECT_NE(platform::DriveTypeOfPath(entries, cwd), DriveType::kNoRootDir);
}

// Device and label stay empty, since the path lookup is tested by mount point and type alone.
MountEntry Mount(const char* point, DriveType type) {
  MountEntry e;
  e.mountPoint = point;
  e.root = "/";
  e.type = type;
  return e;
}

TEST(Mounts_DriveTypeOfPath, takesTheLongestMountThatHoldsThePath) {
  // Matches go by whole path components: /media/usbstick is not under /media/usb and falls back to
  // "/". For /media/usb/inner/x three mounts match, and the longest wins. Of two entries for the
  // same point the later one counts, as it hides the earlier, and the trailing slash of "/srv/"
  // makes no difference. A relative path matches nothing, not even "/".
  const std::vector<MountEntry> entries = {
      Mount("/", DriveType::kFixed),
      Mount("/media/usb", DriveType::kRemovable),
      Mount("/media/usb/inner", DriveType::kRamDisk),
      Mount("/home", DriveType::kFixed),
      Mount("/home", DriveType::kRemote),  // mounted over the first
      Mount("/srv/", DriveType::kCdRom),
  };
  struct Case {
    const char* path;
    DriveType type;
  } cases[] = {
      {"/", DriveType::kFixed},
      {"/etc/x", DriveType::kFixed},
      {"/media/usb", DriveType::kRemovable},
      {"/media/usb/", DriveType::kRemovable},
      {"/media/usb/a/b", DriveType::kRemovable},
      {"/media/usbstick", DriveType::kFixed},
      {"/media/usb/inner/x", DriveType::kRamDisk},
      {"/media/usb/innerx", DriveType::kRemovable},
      {"/home/u", DriveType::kRemote},
      {"/srv/data", DriveType::kCdRom},
      {"relative", DriveType::kNoRootDir},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(platform::DriveTypeOfPath(entries, c.path), c.type);
  }
}

TEST(Mounts_DriveTypeOfPath, emptyTableIsUnknownAndUncoveredPathHasNoRoot) {
  // An empty table means that nothing is known about mounts, which is told apart from a filled
  // table in which no mount covers the path.
  EXPECT_EQ(platform::DriveTypeOfPath({}, "/home"), DriveType::kUnknown);
  EXPECT_EQ(platform::DriveTypeOfPath({Mount("/media", DriveType::kFixed)}, "/home"),
            DriveType::kNoRootDir);
}

TEST(Mounts_DeviceNameLess, ordersNamesAsTheKernelHandsThemOut) {
  // Letter runs go by length first, so families order by the length of
  // their names; what matters is the order within a family.
  const std::vector<std::string> ordered = {"sr0",   "sr1",       "sda",       "sda1",     "sda2",
                                            "sda10", "sdb",       "sdz",       "sdaa",     "sdaa1",
                                            "sdab",  "mmcblk0p1", "mmcblk0p2", "mmcblk1p1"};
  // The fixed seed repeats the same shuffles on each run, so a failure can be reproduced.
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::string> shuffled = ordered;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    std::sort(shuffled.begin(), shuffled.end(), [](const std::string& a, const std::string& b) {
      return platform::DeviceNameLess(a, b);
    });
    ASSERT_EQ(shuffled, ordered);
  }
  // std::sort requires that no element is less than itself.
  for (const std::string& name : ordered)
    EXPECT_FALSE(platform::DeviceNameLess(name, name)) << name;
  // 01 and 1 have the same value, so neither name is less than the other and a sort treats them as
  // equal.
  EXPECT_FALSE(platform::DeviceNameLess("sdb01", "sdb1"));
  EXPECT_FALSE(platform::DeviceNameLess("sdb1", "sdb01"));
}

}  // namespace
