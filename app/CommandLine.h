// The program's command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumeno::app {

// The flag that start-up shortcuts pass: start hidden in the tray.
inline constexpr char kAutorunFlag[] = "-autorun";

// The tokens of a command line, split at blanks and tabs.
std::vector<std::string_view> SplitCommandLine(std::string_view commandLine);

// Whether a token of the command line equals kAutorunFlag, ignoring letter
// case ("-AutoRun"); a token that only begins with it does not count.
bool HasAutorunFlag(std::string_view commandLine);

// The same for the arguments after the program name; each argument is split
// as a command line is.
bool HasAutorunFlag(int argc, const char* const* argv);

}  // namespace lumeno::app
