#include "ProgramOptions.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace lumeno::window {

namespace {

bool ParseRate(const char* text, int* rate) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 1 || value > 120) return false;
  *rate = static_cast<int>(value);
  return true;
}

}  // namespace

std::optional<ProgramOptions> ParseProgramOptions(int argc, const char* const* argv,
                                                  std::string* error) {
  ProgramOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--virtual-camera") {
      options.virtualCamera = true;
    } else if (arg == "--fit-calibration") {
      options.fitCalibration = true;
    } else if (arg == "--script") {
      if (!hasValue || *argv[i + 1] == '\0') {
        *error = "--script needs a file";
        return std::nullopt;
      }
      options.script = argv[++i];
    } else if (arg == "--camera-list") {
      if (!hasValue || *argv[i + 1] == '\0') {
        *error = "--camera-list needs a file";
        return std::nullopt;
      }
      options.cameraList = argv[++i];
    } else if (arg == "--fps") {
      if (!hasValue || !ParseRate(argv[++i], &options.framesPerSecond)) {
        *error = "--fps takes a whole number from 1 to 120";
        return std::nullopt;
      }
    }
  }
  const bool virtualCameras = options.virtualCamera || !options.cameraList.empty();
  if (!virtualCameras && (!options.script.empty() || options.fitCalibration)) {
    *error = "--script and --fit-calibration go with --virtual-camera or --camera-list";
    return std::nullopt;
  }
  return options;
}

}  // namespace lumeno::window
