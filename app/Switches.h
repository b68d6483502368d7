// Process-wide switches written on the user-interface thread and read by the
// tracker thread without a lock.
#pragma once

#include <atomic>
#include <cstdint>

// Non-zero lets the spot tracker send pen input. Set by LoadSettings; the
// main window changes it at run time.
extern std::atomic<int32_t> PenControlEnabled;
