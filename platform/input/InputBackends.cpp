// Chooses and opens the backend that delivers mouse input.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "InputBackendFactories.h"
#include "platform/input.h"
#include "platform/system.h"

namespace lumeno::platform {
namespace {

void Log(const std::string& text) { DebugOutput(("input: " + text + "\n").c_str()); }

std::unique_ptr<InputBackend> OpenUinput() { return OpenUinputBackend(kUinputDevicePath); }

std::unique_ptr<InputBackend> OpenXTest() { return OpenXTestBackend(nullptr); }

// Dry runs print what would be sent.
std::unique_ptr<InputBackend> OpenRecorder() { return std::make_unique<InputRecorder>(stdout); }

struct BackendEntry {
  std::string_view name;
  std::unique_ptr<InputBackend> (*open)();
};

constexpr BackendEntry kBackends[] = {
    {"uinput", OpenUinput},
    {"xtest", OpenXTest},
    {"record", OpenRecorder},
};

// uinput reaches every display server but needs read and write access to
// the node (a udev rule), as its open asks for both; XTest needs an X
// display.
std::unique_ptr<InputBackend> OpenAutomatic() {
  if (UinputNodeUsable(kUinputDevicePath)) {
    if (auto uinput = OpenUinput()) return uinput;
  } else {
    Log(std::string("uinput: ") + kUinputDevicePath +
        " is not readable and writable: " + std::strerror(errno));
  }
  if (auto xtest = OpenXTest()) return xtest;
  Log("no backend: neither uinput nor an X display with XTEST is available");
  return nullptr;
}

std::unique_ptr<InputBackend> OpenNamed(std::string_view choice) {
  for (const BackendEntry& entry : kBackends) {
    if (entry.name == choice) return entry.open();
  }
  Log("no backend named \"" + std::string(choice) + "\" (uinput, xtest or record)");
  return nullptr;
}

}  // namespace

bool UinputNodeUsable(const char* path) { return ::access(path, R_OK | W_OK) == 0; }

std::unique_ptr<InputBackend> CreateInputBackend(std::string_view choice) {
  std::unique_ptr<InputBackend> backend = choice.empty() ? OpenAutomatic() : OpenNamed(choice);
  if (backend) Log(std::string("using the ") + backend->Name() + " backend");
  return backend;
}

}  // namespace lumeno::platform
