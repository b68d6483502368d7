// Stands in for the uinput backend in a build without libevdev.
#include "InputBackendFactories.h"
#include "platform/system.h"

namespace lumeno::platform {

std::unique_ptr<InputBackend> OpenUinputBackend(const char*) {
  DebugOutput("input: uinput: not built in (libevdev was not found)\n");
  return nullptr;
}

}  // namespace lumeno::platform
