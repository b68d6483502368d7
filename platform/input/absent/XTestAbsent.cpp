// Stands in for the XTest backend in a build without libX11 and libXtst.
#include "InputBackendFactories.h"
#include "platform/system.h"

namespace lumeno::platform {

std::unique_ptr<InputBackend> OpenXTestBackend(const char*) {
  DebugOutput("input: xtest: not built in (libX11 or libXtst was not found)\n");
  return nullptr;
}

std::unique_ptr<DesktopLayoutSource> OpenXDesktopLayout(const char*) { return nullptr; }

}  // namespace lumeno::platform
