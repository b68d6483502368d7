/*
 * Checks that a name can stand as one path component, since InstanceLock builds a file path from
 * it.
 */
#include "platform/ipc.h"

namespace lumeno::platform {

bool IsValidObjectName(std::string_view name) {
  if (name.empty() || name.size() > kMaxObjectNameBytes) return false;
  if (name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace lumeno::platform
