// The string map: every user-visible text by its string-table identifier.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>

namespace lumeno::app {

class ResourceModule;

// The largest identifier a string table can hold.
inline constexpr uint32_t kMaxStringId = 0xFFFF;

class StringMap {
 public:
  // Adds the entries of a string table in the text format that
  // resources/strings.txt describes. An identifier already in the map keeps
  // its text; empty texts and malformed lines are left out. Returns the
  // number of entries added.
  size_t AddTable(std::string_view utf8);

  // Adds the string table of a module; false when it has none (the map is
  // then unchanged).
  bool AddModuleTable(const ResourceModule& module);

  // The text of id; the empty text when the map does not hold it.
  const QString& Lookup(uint32_t id) const;

  size_t size() const { return texts_.size(); }
  void Clear() { texts_.clear(); }

 private:
  std::unordered_map<uint32_t, QString> texts_;
};

// The process-wide map, filled once at start-up on the main thread before
// other threads run, and only read afterwards.
StringMap& ProgramStringMap();

// Fills the process-wide map from the module's string table (what it held
// before is dropped). false when the module has no string table.
bool LoadStringMap(const ResourceModule& module);

// ProgramStringMap().Lookup(id).
const QString& LookupString(uint32_t id);

}  // namespace lumeno::app
