/*
 * First use creates the one mutex shared by profile reads and writes.
 */
#include "profile/ProfileFile.h"

namespace lumeno::platform::profile {

std::mutex& ProfileMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace lumeno::platform::profile
