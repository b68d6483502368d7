/*
 * Feeds tab-separated tables to the string map and looks the texts up by identifier. AddTable
 * returns how many entries it really added, so the tests compare that count, the map's size and
 * the texts to tell a skipped line from a stored one.
 */
#include <gtest/gtest.h>

#include <string>

#include "StringMap.h"

using lumeno::app::StringMap;

namespace {

std::string Text(const StringMap& map, uint32_t id) { return map.Lookup(id).toStdString(); }

TEST(StringMap_Table, readsIdentifiersAndTextsWithEscapes) {
  StringMap map;
  // Seven of the lines are entries; comments and the blank line do not count. Unknown escapes such
  // as \x keep their backslash, and blanks at the end of a text are kept.
  const size_t added = map.AddTable(
      "# a comment\n"
      "\n"
      "402\tError Prompt\n"
      "433\tPlease Click the symbol to Set the coordinates and the size of spot \n"
      "436\tFailed  to play video!\r\n"
      "500\tline one\\nline two\\ttabbed \\\\ back \\r\n"
      "501\tkept \\x as \\q written\\\n"
      "502\t\xe4\xb8\xad\xe6\x96\x87 \xed\x95\x9c\xea\xb8\x80\n"
      "  # an indented comment\n"
      "503\tlast line without a newline");
  EXPECT_EQ(added, 7u);
  EXPECT_EQ(map.size(), 7u);
  EXPECT_EQ(Text(map, 402), "Error Prompt");
  EXPECT_EQ(Text(map, 433), "Please Click the symbol to Set the coordinates and the size of spot ");
  EXPECT_EQ(Text(map, 436), "Failed  to play video!");
  EXPECT_EQ(Text(map, 500), "line one\nline two\ttabbed \\ back \r");
  EXPECT_EQ(Text(map, 501), "kept \\x as \\q written\\");
  EXPECT_EQ(map.Lookup(502),
            QString::fromUtf8("\xe4\xb8\xad\xe6\x96\x87 \xed\x95\x9c\xea\xb8\x80"));
  EXPECT_EQ(Text(map, 503), "last line without a newline");
}

TEST(StringMap_Table, leavesOutMalformedLinesAndEmptyTexts) {
  struct Case {
    const char* line;
  } cases[] = {
      {"404 Confirmation"},  // a blank, not a tab
      {"404"},
      {"x404\tConfirmation"},
      {"-4\tConfirmation"},
      {"\t404\tConfirmation"},
      {"65536\tbeyond the identifiers"},
      {"4294967700\twraps in 32 bits"},
      {"404\t"},
  };
  // 4294967700 is 2^32 + 404, so an identifier that wrapped would turn up under 404, which each
  // row looks up.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    StringMap map;
    EXPECT_EQ(map.AddTable(c.line), 0u);
    EXPECT_EQ(map.size(), 0u);
    EXPECT_TRUE(map.Lookup(404).isEmpty());
  }
  StringMap edges;
  EXPECT_EQ(edges.AddTable("0\tzero\n65535\tlast\n00407\tleading zeros\n"), 3u);
  EXPECT_EQ(Text(edges, 0), "zero");
  EXPECT_EQ(Text(edges, 65535), "last");
  EXPECT_EQ(Text(edges, 407), "leading zeros");
}

TEST(StringMap_Table, keepsTheFirstTextOfAnIdentifier) {
  StringMap map;
  EXPECT_EQ(map.AddTable("408\tError!\n408\tsecond\n408\t\n"), 1u);
  // Only 409 is counted: 408 already has a text from the earlier call.
  EXPECT_EQ(map.AddTable("408\tfrom a later table\n409\tnew\n"), 1u);
  EXPECT_EQ(Text(map, 408), "Error!");
  EXPECT_EQ(Text(map, 409), "new");
}

TEST(StringMap_Table, skipsAByteOrderMark) {
  StringMap map;
  // The literal is split because a hex escape takes in the digits after it, and 406 would become
  // part of \xBF.
  EXPECT_EQ(map.AddTable("\xEF\xBB\xBF"
                         "406\tPrompt Information\n"),
            1u);
  EXPECT_EQ(Text(map, 406), "Prompt Information");
}

TEST(StringMap_Lookup, givesTheEmptyTextForAnUnknownIdentifier) {
  StringMap map;
  map.AddTable("402\tError Prompt\n");
  EXPECT_TRUE(map.Lookup(403).isEmpty());
  EXPECT_TRUE(map.Lookup(0xFFFFFFFF).isEmpty());
  map.Clear();
  EXPECT_TRUE(map.Lookup(402).isEmpty());
}

}  // namespace
