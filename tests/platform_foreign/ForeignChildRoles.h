// Names shared by the foreign-module tests and their child roles
// (ChildRoles.cpp), and the tool-name region as its documentation lays it
// out (docs/companion-app.md), for tests that write it by hand.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace lumeno::test::roles {

// Writes the first word of its comma-separated argument with SMR_Write,
// says kWrote, waits for the parent, then writes the second and says kWrote.
inline constexpr char kSmrWriter[] = "smr-writer";
// Locks the region named by its argument, bumps the write sequence, says
// kLocked and keeps the lock until the parent lets go; then releases it, or
// with an argument ending in "|die", ends while holding it.
inline constexpr char kSmrHoldLock[] = "smr-hold-lock";

inline constexpr char kWrote[] = "wrote";
inline constexpr char kLocked[] = "locked";
inline constexpr char kDieSuffix[] = "|die";

}  // namespace lumeno::test::roles

namespace lumeno::test {

// The region's data after the shared-region header, as documented.
struct ToolRegionHeader {
  uint32_t magic;
  uint32_t version;
  uint32_t capacity;
  uint32_t sequence;
  int32_t writerPid;
  int32_t blockBytes;
};
static_assert(sizeof(ToolRegionHeader) == 24);

inline constexpr uint32_t kToolRegionMagic = 0x434E544C;  // "LTNC"
inline constexpr uint32_t kToolRegionVersion = 1;
inline constexpr int32_t kToolRegionCapacity = 4096;
inline constexpr size_t kToolRegionDataBytes = sizeof(ToolRegionHeader) + kToolRegionCapacity;

// The shared-memory object of region under the prefix in force.
inline std::string ToolRegionName(int region) {
  const char* prefix = std::getenv("LUMENO_SMR_PREFIX");
  const std::string p = prefix != nullptr && *prefix != '\0' ? prefix : "LumenoBoardApp";
  return p + "-" + std::to_string(::geteuid()) + "-" + std::to_string(region);
}

}  // namespace lumeno::test
