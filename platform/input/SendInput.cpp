// SendInput over the process's one input backend.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/input.h"
#include "platform/system.h"

namespace lumeno::platform {
namespace {

// A backend that could not be opened (the node's permission not yet given,
// the display not yet up) is tried again, less often the longer it fails.
constexpr int64_t kFirstRetryNs = 5'000'000'000;
constexpr int64_t kLongestRetryNs = 60'000'000'000;

struct InputState {
  std::mutex mutex;  // guards the backends and serialises delivery
  InputBackend* installed = nullptr;
  std::unique_ptr<InputBackend> automatic;
  bool automaticTried = false;
  int64_t retryAtNs = 0;  // of the installed clock
  int64_t retryDelayNs = kFirstRetryNs;
};

InputState& State() {
  static InputState state;
  return state;
}

// Called with the state's mutex held.
InputBackend* CurrentBackend(InputState& state) {
  if (state.installed != nullptr) return state.installed;
  if (state.automatic) return state.automatic.get();
  if (state.automaticTried && QueryPerformanceCounter() < state.retryAtNs) return nullptr;
  state.automaticTried = true;
  const char* choice = std::getenv("LUMENO_INPUT");
  state.automatic = CreateInputBackend(choice != nullptr ? choice : "");
  if (!state.automatic) {
    state.retryAtNs = QueryPerformanceCounter() + state.retryDelayNs;
    state.retryDelayNs = std::min(2 * state.retryDelayNs, kLongestRetryNs);
  }
  return state.automatic.get();
}

}  // namespace

InputBackend::~InputBackend() = default;

void StartInput() {
  InputState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  CurrentBackend(state);
}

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
