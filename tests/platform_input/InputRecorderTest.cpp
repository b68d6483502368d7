/*
 * Checks the text DescribeInput makes of a record and the list an InputRecorder keeps. Send
 * appends to that list, Records shows it, and TakeRecords and Clear empty it. Given a stream, the
 * recorder also prints each record's text as a line. The recorder tests compare records through
 * DescribeInput, so a failure in its own table can make them fail too.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "InputRecords.h"
#include "platform/input.h"

namespace {

using lumeno::platform::DescribeInput;
using lumeno::platform::InputRecorder;
using lumeno::test::AbsoluteMove;
using lumeno::test::MouseRecord;
using lumeno::test::Wheel;

TEST(DescribeInput_Records, namesEachFlagInTheOrderOfItsBit) {
  struct Case {
    INPUT input;
    const char* text;
  };
  // MOVE alone gives "moverel" with signed offsets, and with ABSOLUTE it gives "move". The middle
  // button case sets its flags up-first, yet the text follows the bits. Wheel(-240) is stored
  // unsigned as 4294967056 and must be read back as signed.
  const Case cases[] = {
      {AbsoluteMove(1234, 5678), "move 1234 5678"},
      {MouseRecord(MOUSEEVENTF_MOVE, -3, 4), "moverel -3 4"},
      {MouseRecord(MOUSEEVENTF_LEFTDOWN), "leftdown"},
      {MouseRecord(MOUSEEVENTF_LEFTUP), "leftup"},
      {MouseRecord(MOUSEEVENTF_RIGHTDOWN | MOUSEEVENTF_RIGHTUP), "rightdown rightup"},
      {MouseRecord(MOUSEEVENTF_MIDDLEUP | MOUSEEVENTF_MIDDLEDOWN), "middledown middleup"},
      {Wheel(120), "wheel 120"},
      {Wheel(-240), "wheel -240"},
      {MouseRecord(
           MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_WHEEL, 0,
           65535, 40),
       "move 0 65535 leftdown wheel 40"},
      {MouseRecord(0), "none"},
      // Position fields without the move flag are not a move.
      {MouseRecord(MOUSEEVENTF_ABSOLUTE, 7, 8), "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DescribeInput(c.input), c.text);
  }
}

TEST(InputRecorder_Send, keepsEveryRecordInOrder) {
  InputRecorder recorder;
  const std::vector<INPUT> sent = {AbsoluteMove(10, 20), MouseRecord(MOUSEEVENTF_LEFTDOWN),
                                   AbsoluteMove(30, 40), MouseRecord(MOUSEEVENTF_LEFTUP)};
  for (const INPUT& input : sent) EXPECT_TRUE(recorder.Send(input));
  const std::vector<INPUT> kept = recorder.Records();
  ASSERT_EQ(kept.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    // The text of a button record leaves out its position, so dx and dy are compared separately
    // below.
    EXPECT_EQ(DescribeInput(kept[i]), DescribeInput(sent[i]));
    EXPECT_EQ(kept[i].mi.dx, sent[i].mi.dx);
    EXPECT_EQ(kept[i].mi.dy, sent[i].mi.dy);
  }
}

TEST(InputRecorder_TakeRecords, returnsTheRecordsAndForgetsThem) {
  InputRecorder recorder;
  recorder.Send(Wheel(120));
  recorder.Send(Wheel(-120));
  const std::vector<INPUT> taken = recorder.TakeRecords();
  ASSERT_EQ(taken.size(), 2u);
  // mouseData is unsigned; the cast gives the signed wheel amount back.
  EXPECT_EQ(static_cast<int32_t>(taken[1].mi.mouseData), -120);
  EXPECT_TRUE(recorder.Records().empty());
  recorder.Send(Wheel(240));
  // One record, not three: the two taken earlier are no longer in the list.
  EXPECT_EQ(recorder.Records().size(), 1u);
  recorder.Clear();
  EXPECT_TRUE(recorder.Records().empty());
}

TEST(InputRecorder_Echo, printsOneLinePerRecord) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    InputRecorder recorder(file);
    recorder.Send(AbsoluteMove(0, 65535));
    recorder.Send(MouseRecord(MOUSEEVENTF_RIGHTDOWN | MOUSEEVENTF_RIGHTUP));
    recorder.Send(Wheel(-80));
  }
  // The stream was just written, and C requires a repositioning call before it is read; this one
  // also goes back to the first line. The recorder is gone by now, but the file is still open and
  // is closed by the test.
  std::rewind(file);
  std::string text;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, file) != nullptr) text += buffer;
  std::fclose(file);
  EXPECT_EQ(text, "move 0 65535\nrightdown rightup\nwheel -80\n");
}

}  // namespace
