// Lumeno: the tray program that turns a camera watching the screen into a
// pen for the desktop.
#include <cstdio>

#include "InstanceControl.h"
#include "LumenoApp.h"
#include "ProgramOptions.h"

int main(int argc, char** argv) {
  lumeno::app::RaiseProcessPriority();
  std::string error;
  const std::optional<lumeno::window::ProgramOptions> options =
      lumeno::window::ParseProgramOptions(argc, argv, &error);
  if (!options) {
    std::fprintf(stderr, "Lumeno: %s\nTry Lumeno --help.\n", error.c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(lumeno::window::kProgramUsage, stdout);
    return 0;
  }
  lumeno::window::CLumenoApp app(argc, argv, *options);
  return app.InitInstance();
}
