// A file-system path as the wide string the vision library's interfaces take.
#pragma once

#include <filesystem>
#include <string>

#include "platform/utf8.h"

namespace lumeno::test {

inline std::wstring Wide(const std::filesystem::path& p) {
  return lumeno::platform::Utf8ToWide(p.string());
}

}  // namespace lumeno::test
