// Chooses and opens the backend that delivers mouse input.
#include <cstdio>
#include <string>

#include "platform/input.h"
#include "platform/system.h"

namespace lumeno::platform {

std::unique_ptr<InputBackend> CreateInputBackend(std::string_view choice) {
  if (choice == "record") {
    DebugOutput("input: recording backend (dry run)\n");
    return std::make_unique<InputRecorder>(stdout);
  }
  DebugOutput(("input: no backend for \"" + std::string(choice) + "\"\n").c_str());
  return nullptr;
}

}  // namespace lumeno::platform
