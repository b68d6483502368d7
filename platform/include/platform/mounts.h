// Drive and volume queries: what kind of medium holds a path, and which
// volumes are mounted with which labels. The rules that use them take a
// MountTable, so tests can hand them a table of their own.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/export.h"

namespace lumeno::platform {

// The drive types the program tells apart, with their Windows values.
enum class DriveType : int {
  kUnknown = 0,    // a local file system of no recognisable medium (overlay, ZFS, proc)
  kNoRootDir = 1,  // the path lies on no mount
  kRemovable = 2,  // a device the kernel marks removable, or one on the USB bus
  kFixed = 3,      // any other block device
  kRemote = 4,     // a network file system
  kCdRom = 5,      // an optical drive (sr*) or an ISO 9660 image
  kRamDisk = 6,    // tmpfs, ramfs
};

// One line of /proc/self/mountinfo with its escapes decoded.
struct MountInfoLine {
  std::string majorMinor;  // "8:17"
  std::string root;        // the folder of the file system mounted here; "/" for the whole volume
  std::string mountPoint;
  std::string fsType;
  std::string source;  // "/dev/sdb1", "server:/export", "tmpfs"
};

// One mount as the directory rules see it.
struct MountEntry {
  std::string mountPoint;
  std::string root;    // as in MountInfoLine
  std::string device;  // kernel block device name ("sdb1"); empty when none
  std::string label;   // volume label; empty when none is known
  DriveType type = DriveType::kUnknown;
};

// A snapshot of the mounts, in the order the system lists them (a later
// mount on the same point hides an earlier one).
class LUMENO_PLATFORM_API MountTable {
 public:
  virtual ~MountTable();
  virtual std::vector<MountEntry> Entries() const = 0;
};

// Where the system table reads from; the defaults are the live system.
// Tests point them at a folder that imitates them.
struct MountSources {
  std::string mountInfo = "/proc/self/mountinfo";
  std::string sysRoot = "/sys";                 // holds class/block and dev/block
  std::string devRoot = "/dev";                 // device nodes that sources name under /dev
  std::string labelDir = "/dev/disk/by-label";  // udev's label links
};

// The mounts of the running system, read afresh on every Entries() call. An
// unreadable mountinfo gives no entries.
LUMENO_PLATFORM_API std::unique_ptr<MountTable> CreateSystemMountTable(
    const MountSources& sources = MountSources());

// Every well-formed line of mountinfo text; malformed lines are skipped.
LUMENO_PLATFORM_API std::vector<MountInfoLine> ParseMountInfo(std::string_view text);

// Undoes the kernel's octal escapes ("\040" for a blank); anything that is
// not a three-digit octal escape stays as it is.
LUMENO_PLATFORM_API std::string DecodeMountEscapes(std::string_view text);

// Undoes udev's "\xHH" escapes in a label link name; others stay as they are.
LUMENO_PLATFORM_API std::string DecodeLabelEscapes(std::string_view text);

// The type of the mount that holds path: the entry with the longest mount
// point that is path or a parent folder of it (the last such entry when
// several share that point). kUnknown when the table is empty, kNoRootDir
// when no entry holds path.
LUMENO_PLATFORM_API DriveType DriveTypeOfPath(const std::vector<MountEntry>& entries,
                                              std::string_view path);

// Orders kernel device names as the kernel hands them out: numbers by value
// and letter runs by length first, so "sdb" < "sdaa" and "sdb2" < "sdb10".
LUMENO_PLATFORM_API bool DeviceNameLess(std::string_view a, std::string_view b);

}  // namespace lumeno::platform
