// A mount table the test writes, behind the interface the directory rules
// read.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/mounts.h"

namespace lumeno::test {

// Serves a fixed list of mounts set at construction to code that reads the MountTable interface,
// so a test decides which mounts exist; a default-built table reports none.
class FakeMountTable final : public lumeno::platform::MountTable {
 public:
  FakeMountTable() = default;
  explicit FakeMountTable(std::vector<lumeno::platform::MountEntry> entries)
      : entries_(std::move(entries)) {}
  // Returns a copy, so a caller that sorts or edits its list leaves later calls unaffected.
  std::vector<lumeno::platform::MountEntry> Entries() const override { return entries_; }

 private:
  std::vector<lumeno::platform::MountEntry> entries_;
};

inline lumeno::platform::MountEntry MountOf(std::string point, lumeno::platform::DriveType type,
                                            std::string device = "", std::string label = "",
                                            std::string root = "/") {
  lumeno::platform::MountEntry e;
  e.mountPoint = std::move(point);
  e.type = type;
  e.device = std::move(device);
  e.label = std::move(label);
  e.root = std::move(root);
  return e;
}

}  // namespace lumeno::test
