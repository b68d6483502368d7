// SendInput over the process's one input backend.
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/input.h"

namespace lumeno::platform {
namespace {

struct InputState {
  std::mutex mutex;  // guards the backends and serialises delivery
  InputBackend* installed = nullptr;
  std::unique_ptr<InputBackend> automatic;
  bool automaticTried = false;
};

InputState& State() {
  static InputState state;
  return state;
}

// Called with the state's mutex held.
InputBackend* CurrentBackend(InputState& state) {
  if (state.installed != nullptr) return state.installed;
  if (!state.automaticTried) {
    state.automaticTried = true;
    const char* choice = std::getenv("LUMENO_INPUT");
    state.automatic = CreateInputBackend(choice != nullptr ? choice : "");
  }
  return state.automatic.get();
}

}  // namespace

InputBackend::~InputBackend() = default;

InputBackend* InstallInputBackend(InputBackend* backend) {
  InputState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  InputBackend* previous = state.installed;
  state.installed = backend;
  return previous;
}

}  // namespace lumeno::platform

UINT SendInput(UINT count, const INPUT* inputs, int size) {
  using namespace lumeno::platform;
  if (inputs == nullptr || size != static_cast<int>(sizeof(INPUT))) return 0;
  InputState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  InputBackend* backend = CurrentBackend(state);
  if (backend == nullptr) return 0;
  UINT delivered = 0;
  for (UINT i = 0; i < count; ++i) {
    if (inputs[i].type != INPUT_MOUSE) continue;
    if (backend->Send(inputs[i])) ++delivered;
  }
  return delivered;
}
