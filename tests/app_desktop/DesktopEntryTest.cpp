// Desktop entry values and Exec lines, read and written.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "DesktopEntry.h"

namespace lumeno::app {
namespace {

using Args = std::vector<std::string>;

// Checks the two layers of a desktop entry's Exec line, value escapes outside and argument quoting
// inside, along with the lookup of a key in the entry text. Reading goes from the value to
// unescaping, then splitting, then field code expansion; writing runs the other way. Splitting
// keeps field codes as they are, and only expansion replaces or drops them.
TEST(DesktopEntry_Exec, splitsQuotedArgumentsAndExpandsFieldCodes) {
  struct Case {
    std::string exec;
    std::optional<Args> split;
    Args expanded;  // for the address "A"
  } cases[] = {
      {"firefox %u", Args{"firefox", "%u"}, {"firefox", "A"}},
      {"browser --new-window %U %i %c",
       Args{"browser", "--new-window", "%U", "%i", "%c"},
       {"browser", "--new-window", "A"}},
      {"viewer %f %u", Args{"viewer", "%f", "%u"}, {"viewer", "A"}},
      {"plain", Args{"plain"}, {"plain", "A"}},
      {"\"/opt/my app/run\"  -x", Args{"/opt/my app/run", "-x"}, {"/opt/my app/run", "-x", "A"}},
      {R"("a\"b\\c\$d\`e" f)", Args{"a\"b\\c$d`e", "f"}, {"a\"b\\c$d`e", "f", "A"}},
      {"run 100%% --k=%k", Args{"run", "100%%", "--k=%k"}, {"run", "100%", "--k=", "A"}},
      {"\"unclosed", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exec);
    const auto split = SplitExecArguments(c.exec);
    EXPECT_EQ(split, c.split);
    if (split) {
      EXPECT_EQ(ExpandExecFieldCodes(*split, "A"), c.expanded);
    }
  }
}

TEST(DesktopEntry_Exec, quotedArgumentsSplitBackToThemselves) {
  for (const std::string argument :
       {"/usr/bin/x", "with blanks", "q\"uote", "100% sure", "b\\s $d `t` 'q'", "#(x);|&<>~*?"}) {
    SCOPED_TRACE(argument);
    // Quoting comes before escaping, and reading undoes them in reverse. Without the outer escape,
    // the \s in one of the arguments would be read as a blank.
    const std::string line =
        UnescapeDesktopValue(EscapeDesktopValue(QuoteExecArgument(argument) + " %u"));
    const auto split = SplitExecArguments(line);
    ASSERT_TRUE(split.has_value());
    // Compared after expansion, because that step turns %% back into a single percent sign.
    EXPECT_EQ(ExpandExecFieldCodes(*split, "A"), (Args{argument, "A"}));
  }
}

TEST(DesktopEntry_Value, escapesRoundTripAndKeysAreReadFromTheEntryGroup) {
  for (const std::string value : {" lead", "a\\b", "two\nlines\ttab\rcr", "plain"}) {
    SCOPED_TRACE(value);
    const std::string text = "[Desktop Entry]\nName=" + EscapeDesktopValue(value) + "\n";
    // The group line takes indices 0 to 15, its newline included, so the search starts at the key.
    // The first newline found must be the final one, or the value has spilled onto a second line.
    EXPECT_EQ(text.find('\n', 16), text.size() - 1);  // one line
    EXPECT_EQ(DesktopEntryValue(text, "Name"), value);
  }
  const std::string text =
      "# c\n[Other]\nExec=no\n[Desktop Entry]\n# Exec=no\nName[de]=x\n Exec = yes \\s\n";
  // Blanks around the key and the equals sign are dropped, but the value ends in two: a literal
  // one, kept because \s follows it, and the one \s stands for.
  EXPECT_EQ(DesktopEntryValue(text, "Exec"), "yes  ");
  // A localised Name[de] does not answer for plain Name.
  EXPECT_EQ(DesktopEntryValue(text, "Name"), std::nullopt);
  EXPECT_EQ(DesktopEntryValue("[Other]\nExec=no\n", "Exec"), std::nullopt);
}

}  // namespace
}  // namespace lumeno::app
