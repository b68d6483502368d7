/*
 * Turns the kernel's mount table into entries with a label and a drive type, and finds the drive
 * type for a path. Entries() reads the text, ParseMountInfo splits it into lines, and each line is
 * then traced to a block device, whose sysfs files decide the type. The result keeps the table's
 * order, which DriveTypeOfPath relies on when one mount covers another. The files are read again
 * on each call and nothing is cached.
 */
#include "platform/mounts.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>

namespace lumeno::platform {

MountTable::~MountTable() = default;

namespace {

// File systems whose data lives on another machine.
constexpr std::string_view kNetworkFileSystems[] = {
    "nfs",       "nfs4", "cifs",  "smb3",       "smbfs",          "ncpfs",       "afs",  "ceph",
    "glusterfs", "9p",   "sshfs", "fuse.sshfs", "fuse.glusterfs", "fuse.rclone", "davfs"};
constexpr std::string_view kRamFileSystems[] = {"tmpfs", "ramfs"};

bool IsOneOf(std::string_view value, const auto& list) {
  return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The whole of a small file, or "" when it cannot be read. /proc and /sys
// files report no size, so this reads to the end.
std::string ReadSmallFile(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // An error after some successful reads ends the loop like end of file, and the text gathered
    // so far is returned.
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > (16u << 20)) break;  // no real mount table is this large
  }
  ::close(fd);
  return text;
}

std::string FirstLineOf(const std::string& path) {
  std::string text = ReadSmallFile(path);
  const size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  return text;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Runs of blanks give no empty fields, so callers may read a field's first character unchecked.
// The views point into the caller's text, which must outlive them.
std::vector<std::string_view> SplitOnBlanks(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t at = 0;
  while (at < line.size()) {
    const size_t end = std::min(line.find(' ', at), line.size());
    if (end > at) fields.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return fields;
}

class SystemMountTable final : public MountTable {
 public:
  explicit SystemMountTable(const MountSources& sources) : sources_(sources) {}

  std::vector<MountEntry> Entries() const override {
    const std::map<std::string, std::string> labels = LabelsByDevice();
    std::vector<MountEntry> entries;
    for (MountInfoLine& line : ParseMountInfo(ReadSmallFile(sources_.mountInfo))) {
      MountEntry entry;
      entry.mountPoint = std::move(line.mountPoint);
      entry.root = std::move(line.root);
      // The moves above empty only mountPoint and root; the lookup needs source and majorMinor,
      // which are still intact.
      entry.device = BlockDeviceOf(line);
      // A mount without a block device has an empty name here. LabelsByDevice stores no empty key,
      // so such a mount gets no label.
      if (auto label = labels.find(entry.device); label != labels.end())
        entry.label = label->second;
      entry.type = TypeOf(line.fsType, entry.device);
      entries.push_back(std::move(entry));
    }
    return entries;
  }

 private:
  std::string ClassBlock(const std::string& device) const {
    return sources_.sysRoot + "/class/block/" + device;
  }

  // The kernel name of the block device behind a mount: from the source when
  // it names a device node (btrfs reports an anonymous number), else from
  // the device number.
  std::string BlockDeviceOf(const MountInfoLine& line) const {
    if (line.source.rfind("/dev/", 0) == 0) {
      // substr(4) keeps the slash, so "/dev/sda1" becomes devRoot + "/sda1". Resolving links
      // matters for names such as /dev/mapper/data, which lead to a kernel node such as dm-0.
      const std::string node = RealPath(sources_.devRoot + line.source.substr(4));
      const std::string name = BaseName(node);
      if (!name.empty() && Exists(ClassBlock(name))) return name;
    }
    // Major number 0 marks anonymous devices, as used by tmpfs or proc, with no block device
    // behind them.
    if (line.majorMinor.empty() || line.majorMinor.rfind("0:", 0) == 0) return std::string();
    const std::string sysDevice = RealPath(sources_.sysRoot + "/dev/block/" + line.majorMinor);
    return sysDevice.empty() ? std::string() : BaseName(sysDevice);
  }

  // The whole disk a partition belongs to (its parent in sysfs).
  std::string DiskOf(const std::string& device) const {
    // Only a partition has this file in sysfs. Its class entry resolves to a path ending in, say,
    // block/sda/sda1, so the parent folder's name gives sda. A whole disk is returned as it is.
    if (!Exists(ClassBlock(device) + "/partition")) return device;
    const std::string path = RealPath(ClassBlock(device));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? device : BaseName(path.substr(0, slash));
  }

  // The order matters: network, RAM and ISO file systems are known by name and need no device, so
  // they are settled before an empty device means unknown. The later tests look at the whole disk,
  // because a partition's own folder lacks the removable and device/type files.
  DriveType TypeOf(const std::string& fsType, const std::string& device) const {
    if (IsOneOf(fsType, kNetworkFileSystems)) return DriveType::kRemote;
    if (IsOneOf(fsType, kRamFileSystems)) return DriveType::kRamDisk;
    if (fsType == "iso9660") return DriveType::kCdRom;
    if (device.empty()) return DriveType::kUnknown;
    const std::string disk = DiskOf(device);
    // SCSI peripheral type 5 is a CD or DVD drive.
    if (disk.rfind("sr", 0) == 0 || FirstLineOf(ClassBlock(disk) + "/device/type") == "5") {
      return DriveType::kCdRom;
    }
    if (FirstLineOf(ClassBlock(disk) + "/removable") == "1") return DriveType::kRemovable;
    // USB hard disks often report 0 in removable, so the bus is recognised from the resolved path,
    // which runs through a folder such as usb1.
    if (RealPath(ClassBlock(disk)).find("/usb") != std::string::npos) return DriveType::kRemovable;
    return DriveType::kFixed;
  }

  std::map<std::string, std::string> LabelsByDevice() const {
    std::map<std::string, std::string> labels;
    DIR* dir = ::opendir(sources_.labelDir.c_str());
    if (dir == nullptr) return labels;
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      // The entries are links named after the label and pointing to the device node. A dangling
      // link resolves to "" and is skipped; when two labels lead to one device, emplace keeps the
      // first one read.
      const std::string device = BaseName(RealPath(sources_.labelDir + "/" + name));
      if (!device.empty()) labels.emplace(device, DecodeLabelEscapes(name));
    }
    ::closedir(dir);
    return labels;
  }

  MountSources sources_;
};

}  // namespace

std::unique_ptr<MountTable> CreateSystemMountTable(const MountSources& sources) {
  return std::make_unique<SystemMountTable>(sources);
}

std::vector<MountInfoLine> ParseMountInfo(std::string_view text) {
  std::vector<MountInfoLine> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::vector<std::string_view> fields = SplitOnBlanks(text.substr(at, end - at));
    at = end + 1;
    // id parent major:minor root mount-point options [optional...] - type source super-options
    const auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
    // The optional fields vary in number, so type and source are counted from the dash and not
    // from the start. Without optional fields the dash has index 6. The dash itself, the type and
    // the source make up the three required at the end; shorter lines are skipped.
    if (dash == fields.end() || dash - fields.begin() < 6 || fields.end() - dash < 3) continue;
    // Some mounts have a root that is no path, such as the net:[...] of a namespace file; they are
    // left out.
    if (fields[3][0] != '/' || fields[4][0] != '/') continue;
    MountInfoLine line;
    line.majorMinor = std::string(fields[2]);
    // Decoding has to wait until after the split: a blank in a path arrives as \040 and would cut
    // the field in two if decoded earlier.
    line.root = DecodeMountEscapes(fields[3]);
    line.mountPoint = DecodeMountEscapes(fields[4]);
    line.fsType = DecodeMountEscapes(dash[1]);
    line.source = DecodeMountEscapes(dash[2]);
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string DecodeMountEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A first digit of at most 3 keeps the value within one byte, since \377 is 255. For \040 the
    // sum is 0*64 + 4*8 + 0 = 32, a blank. An incomplete or invalid escape is copied unchanged.
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3' &&
        IsOctal(text[i + 2]) && IsOctal(text[i + 3])) {
      out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                               (text[i + 3] - '0'));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string DecodeLabelEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Label links write special bytes as \x and two hex digits: \x20 gives 2*16 + 0 = 32, a blank.
    // Anything else passes through unchanged.
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
        HexValue(text[i + 2]) >= 0 && HexValue(text[i + 3]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 2]) * 16 + HexValue(text[i + 3]));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

DriveType DriveTypeOfPath(const std::vector<MountEntry>& entries, std::string_view path) {
  // An empty table says nothing about the path, so the answer is unknown; kNoRootDir below means
  // that a table was there but no mount holds the path.
  if (entries.empty()) return DriveType::kUnknown;
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const MountEntry* best = nullptr;
  size_t bestLength = 0;
  for (const MountEntry& entry : entries) {
    std::string_view point = entry.mountPoint;
    while (point.size() > 1 && point.back() == '/') point.remove_suffix(1);
    // The match must end at a path boundary: /mnt/usb holds /mnt/usb/a but not /mnt/usb2, where
    // the next character is "2".
    const bool holds = point == "/" ? path.starts_with('/')
                                    : path.starts_with(point) && (path.size() == point.size() ||
                                                                  path[point.size()] == '/');
    // The deepest mount wins. On equal length >= takes the later entry, because a later mount on
    // the same folder hides the earlier one.
    if (holds && (best == nullptr || point.size() >= bestLength)) {
      best = &entry;
      bestLength = point.size();
    }
  }
  return best != nullptr ? best->type : DriveType::kNoRootDir;
}

// Orders names by alternating runs of digits and non-digits, so that sda2 comes before sda10 and
// sdz before sdaa.
bool DeviceNameLess(std::string_view a, std::string_view b) {
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  auto segment = [&](std::string_view s, size_t at) {
    size_t end = at;
    const bool digits = isDigit(s[at]);
    while (end < s.size() && isDigit(s[end]) == digits) ++end;
    return s.substr(at, end - at);
  };
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    std::string_view sa = segment(a, i);
    std::string_view sb = segment(b, j);
    // Both positions advance by the full run before leading zeros are trimmed; afterwards the
    // sizes would be too small.
    i += sa.size();
    j += sb.size();
    if (isDigit(sa[0]) != isDigit(sb[0])) return isDigit(sa[0]);
    if (isDigit(sa[0])) {
      while (sa.size() > 1 && sa[0] == '0') sa.remove_prefix(1);
      while (sb.size() > 1 && sb[0] == '0') sb.remove_prefix(1);
    }
    // The shorter run comes first. For numbers without leading zeros that is numeric order, with
    // no conversion that could overflow: "2" before "10".
    if (sa.size() != sb.size()) return sa.size() < sb.size();
    if (sa != sb) return sa < sb;
  }
  // All shared runs were equal, so the name with less left comes first: sda (0 left) before sda1
  // (1 left).
  return a.size() - i < b.size() - j;
}

}  // namespace lumeno::platform
