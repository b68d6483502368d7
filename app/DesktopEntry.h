// Reading and writing the parts of XDG desktop entries (.desktop files) the
// program uses: string values and the Exec line's quoted arguments.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumeno::app {

// A value as a desktop entry's string keys take it: backslash, line breaks,
// tabs and a leading blank escaped.
std::string EscapeDesktopValue(std::string_view value);
// The reverse: "\s", "\n", "\t", "\r" and "\\" decoded; any other backslash
// stays.
std::string UnescapeDesktopValue(std::string_view value);

// One argument of an Exec line: quoted in double quotes when it holds a
// reserved character, '"', '`', '$' and '\' escaped inside the quotes, '%'
// doubled. EscapeDesktopValue still applies to the whole line.
std::string QuoteExecArgument(std::string_view argument);

// The arguments of an Exec value (already unescaped): split at blanks,
// quotes removed, escapes inside quotes decoded. Field codes stay as
// written ("%u", "%%"). Nothing when a quote is not closed.
std::optional<std::vector<std::string>> SplitExecArguments(std::string_view exec);

// The command line of split Exec arguments for one address: the first
// argument that is %u, %U, %f or %F becomes the address, other arguments
// that are a field code go, "%%" inside an argument becomes "%" and any other
// field code inside one is dropped. The address is appended when no argument
// took it.
std::vector<std::string> ExpandExecFieldCodes(const std::vector<std::string>& arguments,
                                              const std::string& address);

// The unescaped value of key in the [Desktop Entry] group of text; nothing
// when the group or the key is missing. Localised variants ("Name[de]") are
// other keys.
std::optional<std::string> DesktopEntryValue(std::string_view text, std::string_view key);

}  // namespace lumeno::app
