/*
 * Two layers of escaping meet here, and they must be undone in the reverse of the order in which
 * they were applied. To write a command, each argument goes through QuoteExecArgument, and the
 * joined line then goes through EscapeDesktopValue. To read one, DesktopEntryValue finds the line
 * and removes the value escapes, SplitExecArguments removes the quoting, and ExpandExecFieldCodes
 * puts in the address. The functions share no state.
 */
#include "DesktopEntry.h"

namespace lumeno::app {

namespace {

// Characters the Exec line reserves for the shell-like quoting.
bool NeedsQuoting(std::string_view argument) {
  // An empty argument is written as "", since otherwise the splitter would see only blanks and
  // lose it.
  return argument.empty() || argument.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != argument.npos;
}

bool EscapedInQuotes(char c) { return c == '"' || c == '`' || c == '$' || c == '\\'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

bool IsFieldCode(std::string_view argument) {
  // "%%" is a literal percent sign, so it is left to WithoutFieldCodes.
  return argument.size() == 2 && argument[0] == '%' && argument[1] != '%';
}

bool IsAddressFieldCode(char code) {
  return code == 'u' || code == 'U' || code == 'f' || code == 'F';
}

std::string WithoutFieldCodes(std::string_view argument) {
  std::string out;
  for (size_t i = 0; i < argument.size(); ++i) {
    // The increment in the second condition consumes the code letter even when the comparison
    // fails, so "a%ub" gives "ab". A lone '%' at the end is dropped.
    if (argument[i] != '%') {
      out += argument[i];
    } else if (i + 1 < argument.size() && argument[++i] == '%') {
      out += '%';
    }
  }
  return out;
}

}  // namespace

std::string EscapeDesktopValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == ' ' && i == 0) {
      out += "\\s";  // a reader drops the blanks after '='
    } else {
      out += c;
    }
  }
  return out;
}

std::string UnescapeDesktopValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    const char next = value[i + 1];
    const char decoded = next == 's'    ? ' '
                         : next == 'n'  ? '\n'
                         : next == 't'  ? '\t'
                         : next == 'r'  ? '\r'
                         : next == '\\' ? '\\'
                                        : '\0';
    // Zero marks an unknown escape. Only the backslash is emitted and i stays on it, so the next
    // pass copies the following character: "\x" remains "\x".
    if (decoded == '\0') {
      out += '\\';
      continue;
    }
    out += decoded;
    ++i;
  }
  return out;
}

// The argument a$b becomes "a\$b" here, and EscapeDesktopValue then makes it "a\\$b" in the file.
std::string QuoteExecArgument(std::string_view argument) {
  const bool quoted = NeedsQuoting(argument);
  std::string out = quoted ? "\"" : "";
  for (const char c : argument) {
    if (quoted && EscapedInQuotes(c)) out += '\\';
    out += c;
    if (c == '%') out += '%';
  }
  if (quoted) out += '"';
  return out;
}

std::optional<std::vector<std::string>> SplitExecArguments(std::string_view exec) {
  std::vector<std::string> arguments;
  std::string current;
  // Kept apart from current being empty, so that "" still yields an argument.
  bool inArgument = false;
  bool inQuotes = false;
  for (size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (inQuotes) {
      if (c == '"') {
        inQuotes = false;
      } else if (c == '\\' && i + 1 < exec.size() && EscapedInQuotes(exec[i + 1])) {
        current += exec[++i];
      } else {
        current += c;
      }
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (inArgument) arguments.push_back(std::move(current));
      // A moved-from string has unspecified contents, so it is cleared before reuse.
      current.clear();
      inArgument = false;
    } else {
      // Quotes may open in mid-word: a"b c"d is the single argument ab cd.
      inArgument = true;
      if (c == '"') {
        inQuotes = true;
      } else {
        current += c;
      }
    }
  }
  if (inQuotes) return std::nullopt;
  if (inArgument) arguments.push_back(std::move(current));
  return arguments;
}

std::vector<std::string> ExpandExecFieldCodes(const std::vector<std::string>& arguments,
                                              const std::string& address) {
  std::vector<std::string> expanded;
  bool placed = false;
  for (const std::string& argument : arguments) {
    if (IsFieldCode(argument)) {
      // With "%u %f" the address goes in once, and the second code vanishes.
      if (!placed && IsAddressFieldCode(argument[1])) expanded.push_back(address);
      placed = placed || IsAddressFieldCode(argument[1]);
      continue;
    }
    expanded.push_back(WithoutFieldCodes(argument));
  }
  if (!placed) expanded.push_back(address);
  return expanded;
}

std::optional<std::string> DesktopEntryValue(std::string_view text, std::string_view key) {
  bool inGroup = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = TrimBlanks(text.substr(0, end));
    text = end == text.npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.front() == '[') {
      // Any other group header ends the search range until the wanted one recurs.
      inGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inGroup || line.empty() || line.front() == '#') continue;
    const size_t equals = line.find('=');
    if (equals == line.npos || TrimBlanks(line.substr(0, equals)) != key) continue;
    // Trimming comes before decoding, so a leading blank stored as "\s" survives. The first
    // matching key wins.
    return UnescapeDesktopValue(TrimBlanks(line.substr(equals + 1)));
  }
  return std::nullopt;
}

}  // namespace lumeno::app
