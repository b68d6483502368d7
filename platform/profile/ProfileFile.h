// What the profile functions share beside the text layer.
#pragma once

#include <cstddef>
#include <mutex>

namespace lumeno::platform::profile {

// Serialises the profile functions within the process, as the system's own
// profile functions do.
std::mutex& ProfileMutex();

}  // namespace lumeno::platform::profile
