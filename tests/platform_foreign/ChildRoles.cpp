// What the child processes of the foreign-module tests do (see ChildProcess.h).
#include <string>

#include "ChildProcess.h"
#include "ForeignChildRoles.h"
#include "HostilePeer.h"
#include "platform/ipc.h"
#include "platform/smr.h"

namespace {

using lumeno::platform::SharedRegion;
using lumeno::platform::WaitResult;
using lumeno::test::TellParent;
using lumeno::test::ToolRegionHeader;
using lumeno::test::WaitForParent;
namespace roles = lumeno::test::roles;

// The SMR call takes an int length and a region number, here 0; success is exactly 1, so a refusal
// comes back as false.
bool Write(const std::string& word) {
  return SMR_Write(0, word.data(), static_cast<int>(word.size())) == 1;
}

// Splits at the first comma, so "Pencil,EraseStroke" gives two writes with a pause between them.
// Exit codes 2 to 5 tell the parent which step failed.
int SmrWriter(const std::string& words) {
  const size_t comma = words.find(',');
  if (comma == std::string::npos) return 2;
  if (SMR_Init(0) != 1) return 3;
  if (!Write(words.substr(0, comma))) return 4;
  TellParent(roles::kWrote);
  WaitForParent();
  if (!Write(words.substr(comma + 1))) return 5;
  TellParent(roles::kWrote);
  SMR_Uninit(0);
  return 0;
}

int SmrHoldLock(const std::string& arg) {
  // sizeof counts the NUL, so the suffix is 4 characters. The name must be longer than that:
  // "|die" alone is taken as a region name.
  const bool die = arg.size() > sizeof roles::kDieSuffix - 1 &&
                   arg.compare(arg.size() - (sizeof roles::kDieSuffix - 1), std::string::npos,
                               roles::kDieSuffix) == 0;
  const std::string name = die ? arg.substr(0, arg.size() - (sizeof roles::kDieSuffix - 1)) : arg;
  auto region = SharedRegion::Open(name);
  if (!region || region->DataBytes() < sizeof(ToolRegionHeader)) return 2;
  if (region->Lock() != WaitResult::kAcquired) return 3;
  ToolRegionHeader header{};
  if (!region->Read(0, &header, sizeof header)) return 5;
  // Bumps the sequence but leaves blockBytes and the block alone, so a reader later sees a new
  // write over the old contents.
  header.sequence += 1;
  if (!region->Write(0, &header, sizeof header)) return 6;
  TellParent(roles::kLocked);
  WaitForParent();
  if (die) _exit(0);  // before the region object could release the lock
  return region->Unlock() ? 0 : 4;
}

const lumeno::test::ChildRole kRoles[] = {
    {lumeno::test::roles::kCutRegion, lumeno::test::roles::CutRegion},
    {lumeno::test::roles::kScribbleRegion, lumeno::test::roles::ScribbleRegion},
    {roles::kSmrWriter, SmrWriter},
    {roles::kSmrHoldLock, SmrHoldLock},
};

LUMENO_CHILD_ROLES(kRoles);

}  // namespace
