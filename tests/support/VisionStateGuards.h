// Restores the vision library's process-wide directories at the end of a
// test, so that tests do not depend on the order they run in.
#pragma once

#include <string>

#include "Directories.h"
#include "ScopedCurrentDirectory.h"
#include "TempDir.h"
#include "Vistrel.h"

namespace lumeno::test {

class ScopedIntermediateDir {
 public:
  ScopedIntermediateDir() : previous_(ALGOAPI_GetIntermediateDir()) {}
  ~ScopedIntermediateDir() { ALGOAPI_SetIntermediateDir(previous_.c_str()); }
  ScopedIntermediateDir(const ScopedIntermediateDir&) = delete;
  ScopedIntermediateDir& operator=(const ScopedIntermediateDir&) = delete;

 private:
  std::wstring previous_;
};

// Sets the current debug directory; the previous one comes back at the end.
// Setting it creates it, so a relative previous directory is restored from
// inside a scratch folder instead of the test's working directory.
class ScopedDebugDirectory {
 public:
  explicit ScopedDebugDirectory(const std::wstring& dir) : previous_(GetCurrentDebugDirectory()) {
    result_ = SetCurrentDebugDirectory(dir.c_str());
  }
  ~ScopedDebugDirectory() {
    TempDir scratch;
    ScopedCurrentDirectory inScratch(scratch.path());
    SetCurrentDebugDirectory(previous_.c_str());
  }
  ScopedDebugDirectory(const ScopedDebugDirectory&) = delete;
  ScopedDebugDirectory& operator=(const ScopedDebugDirectory&) = delete;

  int result() const { return result_; }

 private:
  std::wstring previous_;
  int result_ = 0;
};

}  // namespace lumeno::test
