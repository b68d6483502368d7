/*
 * Checks the text format for scripted pen movement and its playback. Each line holds a time, two
 * coordinates and a pen state; parsing gives samples in time order or an error with a line number.
 * PenAt then turns a time into a pen position, or into nothing while the pen is up. The playback
 * tests parse their scripts first, so they rely on the parser as well.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "PenScript.h"
#include "TempDir.h"

namespace lumeno::sim {
namespace {

TEST(PenScript_Parse, acceptsSamplesCommentsAndBlankLines) {
  // The text mixes a tab, a CRLF ending, a trailing comment and a last line without a newline;
  // each must parse like a plain line.
  const auto script = PenScript::Parse(
      "# a stroke\n"
      "0 10 20 down\n"
      "\n"
      "  100\t30.5 -4 down   # moving\r\n"
      "200 30.5 -4 up\n"
      "200 7 8 up");
  ASSERT_TRUE(script);
  const auto& s = script->Samples();
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[1].timeMs, 100);
  EXPECT_DOUBLE_EQ(s[1].screen.x, 30.5);
  EXPECT_DOUBLE_EQ(s[1].screen.y, -4);
  EXPECT_TRUE(s[1].down);
  EXPECT_FALSE(s[2].down);
  // Two samples at time 200 are accepted: times may repeat but not go back.
  EXPECT_EQ(s[3].timeMs, 200);
}

TEST(PenScript_Parse, refusesMalformedLinesWithTheirNumber) {
  struct Case {
    const char* what;
    std::string text;
    int line;
  };
  const Case cases[] = {
      {"missing state", "0 1 2 down\n5 1 2\n", 2},
      {"extra word", "0 1 2 down extra\n", 1},
      {"unknown state", "# c\n0 1 2 pressed\n", 2},
      {"negative time", "-1 1 2 down\n", 1},
      {"fractional time", "1.5 1 2 down\n", 1},
      {"time beyond the cap", "2000000000000 1 2 down\n", 1},
      {"coordinate not a number", "0 x 2 down\n", 1},
      {"coordinate with junk", "0 1px 2 down\n", 1},
      {"coordinate beyond the cap", "0 1 2000000 down\n", 1},
      {"exponent form", "0 1e3 2 down\n", 1},
      {"time going backwards", "10 1 2 down\n\n5 1 2 up\n", 3},
      {"state in capitals", "0 1 2 DOWN\n", 1},
      {"line too long", "0 1 2 down #" + std::string(PenScript::kMaxLineLength, 'x') + "\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PenScriptError error;
    EXPECT_FALSE(PenScript::Parse(c.text, &error));
    EXPECT_EQ(error.line, c.line);
    EXPECT_FALSE(error.message.empty());
  }
}

TEST(PenScript_Parse, capsTheLineCountAndSize) {
  std::string lines;
  // The <= makes one line more than the cap.
  for (size_t i = 0; i <= PenScript::kMaxLines; ++i) lines += "\n";
  PenScriptError error;
  EXPECT_FALSE(PenScript::Parse(lines, &error));
  EXPECT_EQ(error.line, static_cast<int>(PenScript::kMaxLines) + 1);
  const std::string huge(PenScript::kMaxBytes + 1, ' ');
  EXPECT_FALSE(PenScript::Parse(huge, &error));
  EXPECT_EQ(error.line, 0);
  // Exactly at the cap is fine.
  lines.pop_back();
  EXPECT_TRUE(PenScript::Parse(lines));
}

TEST(PenScript_Load, readsAFileAndReportsAMissingOne) {
  test::TempDir dir;
  const std::string path = (dir.path() / "pen.txt").string();
  // The temporary stream is destroyed at the end of the statement, so the text is flushed and the
  // file closed before Load opens it.
  std::ofstream(path) << "0 5 6 down\n";
  const auto script = PenScript::Load(path);
  ASSERT_TRUE(script);
  EXPECT_EQ(script->Samples().size(), 1u);
  PenScriptError error;
  EXPECT_FALSE(PenScript::Load((dir.path() / "none.txt").string(), &error));
  EXPECT_EQ(error.line, 0);
}

TEST(PenScript_PenAt, interpolatesWithinAStrokeAndRestsBeforeAnUp) {
  const auto script = PenScript::Parse(
      "100 0 0 down\n"
      "200 100 50 down\n"
      "300 100 50 up\n"
      "400 10 10 down\n"
      "500 20 20 up\n"
      "600 30 30 down\n");
  ASSERT_TRUE(script);
  struct Case {
    int64_t t;
    bool down;
    double x, y;
  };
  // Between two down samples the position is interpolated: 175 is three quarters of the way from
  // 100 to 200, which gives (75, 37.5). Before an up sample the pen rests, so 450 stays at (10,
  // 10) instead of moving towards (20, 20). The up time itself already counts as up, and a last
  // down sample holds without end.
  const Case cases[] = {
      {0, false, 0, 0},       {99, false, 0, 0},    {100, true, 0, 0},    {150, true, 50, 25},
      {175, true, 75, 37.5},  {200, true, 100, 50}, {299, true, 100, 50}, {300, false, 0, 0},
      {399, false, 0, 0},     {450, true, 10, 10},  {500, false, 0, 0},   {600, true, 30, 30},
      {100000, true, 30, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    const auto p = script->PenAt(c.t);
    ASSERT_EQ(p.has_value(), c.down);
    if (!p) continue;
    EXPECT_DOUBLE_EQ(p->x, c.x);
    EXPECT_DOUBLE_EQ(p->y, c.y);
  }
}

TEST(PenScript_PenAt, sameTimeSamplesTakeTheLastOne) {
  const auto script = PenScript::Parse("0 1 1 down\n50 2 2 down\n50 9 9 up\n");
  ASSERT_TRUE(script);
  // Of the two samples at 50 the later one in the text, an up, decides.
  EXPECT_FALSE(script->PenAt(50));
  ASSERT_TRUE(script->PenAt(25));
  // The stroke heads for the first sample at 50: halfway from 1 to 2 is 1.5, while heading for 9
  // would give 5.
  EXPECT_DOUBLE_EQ(script->PenAt(25)->x, 1.5);
  // A script without samples has the pen up.
  EXPECT_FALSE(PenScript().PenAt(0));
}

}  // namespace
}  // namespace lumeno::sim
