/*
 * Checks which records SendInput delivers, what it counts and what it refuses. SendInput takes no
 * backend argument: it uses the one last given to InstallInputBackend, which is state shared by
 * the whole process. The fixture therefore installs its own recorder before each test and restores
 * the earlier backend after it. The tests compare the returned count with what reached the
 * recorder.
 */
#include <gtest/gtest.h>

#include <vector>

#include "InputRecords.h"
#include "platform/input.h"

namespace {

using lumeno::platform::DescribeInput;
using lumeno::platform::InputBackend;
using lumeno::platform::InputRecorder;
using lumeno::platform::InstallInputBackend;
using lumeno::test::AbsoluteMove;
using lumeno::test::MouseRecord;
using lumeno::test::Wheel;

// Installs a recorder for one test and puts the earlier backend back.
class SendInputTest : public ::testing::Test {
 protected:
  // The replaced backend is kept as a plain pointer and is not owned here.
  void SetUp() override { previous_ = InstallInputBackend(&recorder_); }
  // Runs before recorder_ is destroyed, so the installed pointer does not outlive it.
  void TearDown() override { InstallInputBackend(previous_); }

  InputRecorder recorder_;
  InputBackend* previous_ = nullptr;
};

TEST_F(SendInputTest, deliversRecordsInOrderAndCountsThem) {
  const INPUT inputs[] = {AbsoluteMove(100, 200), MouseRecord(MOUSEEVENTF_LEFTDOWN),
                          AbsoluteMove(300, 400), MouseRecord(MOUSEEVENTF_LEFTUP), Wheel(-120)};
  EXPECT_EQ(SendInput(5, inputs, sizeof(INPUT)), 5u);
  const std::vector<INPUT> got = recorder_.Records();
  ASSERT_EQ(got.size(), 5u);
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(DescribeInput(got[i]), DescribeInput(inputs[i]));
  }
}

TEST_F(SendInputTest, refusesAnyRecordSizeButItsOwn) {
  const INPUT inputs[] = {AbsoluteMove(1, 2), MouseRecord(MOUSEEVENTF_LEFTDOWN)};
  // None of these may equal sizeof(INPUT). 27 and 29 lie one either side of 28, and 56 is the
  // length of two 28-byte records, which is not what the argument means.
  for (int size : {0, -28, 1, 27, 29, 32, 56}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(SendInput(2, inputs, size), 0u);
  }
  EXPECT_TRUE(recorder_.Records().empty());
}

TEST_F(SendInputTest, refusesNullRecords) {
  // The count of 3 promises records that are not there, so the null pointer has to be noticed
  // before the first one is read.
  EXPECT_EQ(SendInput(3, nullptr, sizeof(INPUT)), 0u);
  EXPECT_TRUE(recorder_.Records().empty());
}

TEST_F(SendInputTest, skipsRecordsThatAreNotMouseInputWithoutCountingThem) {
  // The mouse fields stay valid, so only the type can be the reason for skipping the record.
  INPUT keyboard = MouseRecord(MOUSEEVENTF_LEFTDOWN);
  keyboard.type = 1;
  INPUT hardware = AbsoluteMove(9, 9);
  hardware.type = 2;
  const INPUT inputs[] = {AbsoluteMove(5, 6), keyboard, Wheel(240), hardware,
                          MouseRecord(MOUSEEVENTF_RIGHTUP)};
  // The result counts delivered records, not the position reached: five go in, two are skipped,
  // and the ones after them still arrive.
  EXPECT_EQ(SendInput(5, inputs, sizeof(INPUT)), 3u);
  const std::vector<INPUT> got = recorder_.Records();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(DescribeInput(got[0]), "move 5 6");
  EXPECT_EQ(DescribeInput(got[1]), "wheel 240");
  EXPECT_EQ(DescribeInput(got[2]), "rightup");
}

TEST_F(SendInputTest, sendsOnlyTheCountGiven) {
  const INPUT inputs[] = {AbsoluteMove(1, 1), AbsoluteMove(2, 2), AbsoluteMove(3, 3)};
  EXPECT_EQ(SendInput(0, inputs, sizeof(INPUT)), 0u);
  EXPECT_EQ(SendInput(2, inputs, sizeof(INPUT)), 2u);
  const std::vector<INPUT> got = recorder_.Records();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].mi.dx, 2);
}

TEST_F(SendInputTest, installingABackendReturnsTheOneBeforeAndTakesOverDelivery) {
  InputRecorder second;
  EXPECT_EQ(InstallInputBackend(&second), &recorder_);
  const INPUT move = AbsoluteMove(7, 8);
  EXPECT_EQ(SendInput(1, &move, sizeof(INPUT)), 1u);
  // second is a local, so recorder_ has to be installed again before the test returns, or the
  // shared pointer would dangle.
  EXPECT_EQ(InstallInputBackend(&recorder_), &second);
  EXPECT_EQ(SendInput(1, &move, sizeof(INPUT)), 1u);
  EXPECT_EQ(second.Records().size(), 1u);
  EXPECT_EQ(recorder_.Records().size(), 1u);
}

}  // namespace
