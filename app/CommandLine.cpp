/*
 * Splits a command line at blanks and tabs into views of the caller's text, which must outlive
 * them, and compares whole pieces with the autorun flag; quotes have no special meaning.
 */
#include "CommandLine.h"

#include <algorithm>

namespace lumeno::app {

namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return LowerAscii(x) == LowerAscii(y);
         });
}

}  // namespace

std::vector<std::string_view> SplitCommandLine(std::string_view commandLine) {
  std::vector<std::string_view> tokens;
  size_t at = 0;
  while (at < commandLine.size()) {
    const size_t start = commandLine.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    // After the last token the search gives npos, which min turns into the text length, so the
    // token ends there and the loop stops.
    const size_t end = std::min(commandLine.find_first_of(" \t", start), commandLine.size());
    tokens.push_back(commandLine.substr(start, end - start));
    at = end;
  }
  return tokens;
}

bool HasAutorunFlag(std::string_view commandLine) {
  const std::vector<std::string_view> tokens = SplitCommandLine(commandLine);
  return std::any_of(tokens.begin(), tokens.end(),
                     [](std::string_view t) { return EqualsIgnoringCase(t, kAutorunFlag); });
}

bool HasAutorunFlag(int argc, const char* const* argv) {
  // Index 0 is the program name. An argument that itself contains blanks, such as "x -autorun",
  // still matches.
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && HasAutorunFlag(std::string_view(argv[i]))) return true;
  }
  return false;
}

}  // namespace lumeno::app
