// The application: the start-up in its order, then the main window, whose
// end is the end of the process.
#pragma once

#include <memory>
#include <string>

#include "ProgramOptions.h"
#include "ResourceModule.h"
#include "platform/ipc.h"

namespace lumeno::window {

class CLumenoApp {
 public:
  CLumenoApp(int argc, char** argv, ProgramOptions options);
  ~CLumenoApp();
  CLumenoApp(const CLumenoApp&) = delete;
  CLumenoApp& operator=(const CLumenoApp&) = delete;

  // Runs the start-up and the main window; the process's exit status. A
  // second copy returns 0 at once, having touched nothing.
  int InitInstance();

  bool IsStartedByAutorun() const { return startedByAutorun_; }

 private:
  int argc_;
  char** argv_;
  ProgramOptions options_;
  platform::InstanceLock instance_;
  bool startedByAutorun_ = false;
  app::ResourceModule resources_;
};

}  // namespace lumeno::window
