// The program's own command-line options besides "-autorun", which start-up
// reads from the whole command line as it stands.
#pragma once

#include <optional>
#include <string>

namespace lumeno::window {

struct ProgramOptions {
  // Offer the virtual camera, which watches the X screen, in the camera list.
  bool virtualCamera = false;
  // Its pen script (lines "time_ms x y down|up", screen pixels); empty: none.
  std::string script;
  // Its frame rate.
  int framesPerSecond = 30;
  // Map through a calibration fitted to the virtual camera at start.
  bool fitCalibration = false;
  // A file naming virtual cameras, watched for cameras plugged in and out;
  // empty: none.
  std::string cameraList;
  bool help = false;
};

inline constexpr char kProgramUsage[] =
    "Usage: Lumeno [-autorun] [--virtual-camera [--script FILE] [--fps N] [--fit-calibration]]\n"
    "              [--camera-list FILE]\n"
    "\n"
    "Lumeno runs in the tray: a camera watches the screen and a light pen's spot\n"
    "drives the mouse. The data files (Settings.ini, the masks, the spot sizes)\n"
    "live in the current directory.\n"
    "\n"
    "  -autorun            start hidden in the tray (any letter case)\n"
    "  --virtual-camera    offer the virtual camera, which watches the X screen\n"
    "    --script FILE     its pen: lines \"time_ms x y down|up\" in screen pixels\n"
    "    --fps N           its frame rate, 1 to 120 (default 30)\n"
    "    --fit-calibration calibrate to it at start\n"
    "  --camera-list FILE  virtual cameras named one a line in FILE; the file is\n"
    "                      watched, and lines added or removed plug cameras in or out\n"
    "  --help              this text\n";

// Parses the arguments after the program name. Unknown arguments are left
// for start-up ("-autorun" among them); an option without its value, or a
// value out of range, gives nothing and *error says why.
std::optional<ProgramOptions> ParseProgramOptions(int argc, const char* const* argv,
                                                  std::string* error);

}  // namespace lumeno::window
