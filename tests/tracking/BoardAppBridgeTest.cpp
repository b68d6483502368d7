/*
 * Feeds touch frames to a CBoardAppBridge and checks what comes back: the returned result, the pen
 * point changed through a pointer, and the messages recorded by a stand-alone window. ToolHandler
 * takes tool text from a scripted channel, and GestureHandler turns the spots into writing,
 * erasing, a double tap or the two-spot mode, depending on the frames and the tool before. Time is
 * set by hand, so holds and tap gaps are exact to the millisecond. Take() empties the window's
 * record, so an expectation covers only what was posted since the last one. Cases begin without a
 * gesture, either on a new bridge or after a frame without spots.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "BoardAppTestSupport.h"

namespace lumeno::test {
namespace {

using tracking::EPenButtonState;
using tracking::TSpotCandidate;
using Messages = std::vector<Posted>;

// Expected when a large spot is still there in its second frame, less than 100 pixels from the
// first. Handing back from the eraser uses 1026 as well, with 10, 11 or 20 in both values.
constexpr Posted kToEraser{1026, 13, 13};
constexpr Posted kDoubleTap{1026, 19, 19};
// Entering and leaving the two-spot mode share 1025 and differ in the next value, 1 against 2.
// Each is posted once per change, not once per frame.
constexpr Posted kTwoSpotBegins{1025, 1, 0};
constexpr Posted kTwoSpotEnds{1025, 2, 0};

// The position is that of the frame that completes the hold, not the place where the hold began.
Posted Rested(int32_t x, int32_t y) { return Posted{22, x, y}; }

using BoardApp_ToolHandler = BoardAppTest;
using BoardApp_Gestures = BoardAppTest;
using BoardApp_EraserSpot = BoardAppTest;
using BoardApp_DoubleTap = BoardAppTest;
using BoardApp_TwoSpot = BoardAppTest;
using BoardApp_Writing = BoardAppTest;
using BoardApp_EraseStroke = BoardAppTest;

// ---------------------------------------------------------------------------
// Tool update

TEST_F(BoardApp_ToolHandler, takesEachNewTextAndKeepsTheToolBefore) {
  // Each case gets a new bridge, so its first step starts with both tool names empty. A text that
  // is taken moves the current tool to previous, even if both are equal: "Pen" twice leaves "Pen"
  // in both. A missing or empty text moves nothing.
  struct Step {
    std::optional<std::string> text;  // nullopt: no new block
    int32_t touchType;
    const char* tool;
    const char* previous;
    // 0 while the tool is multipen, also on calls that bring no text; 1 for the other tools.
    int32_t result;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // The touch type decides whether EraseStroke may replace multipen: from a finger it is ignored
  // and the result stays 0, from a pen it is taken and multipen becomes the previous tool. Outside
  // multipen a finger's EraseStroke is taken like other text.
  const int32_t F = kTouchTypeFinger, P = kTouchTypePen;
  const Case cases[] = {
      {"first text", {{"Pen", F, "Pen", "", 1}}},
      {"two texts", {{"Pen", F, "Pen", "", 1}, {"Pencil", P, "Pencil", "Pen", 1}}},
      {"no block keeps the tool",
       {{"Pencil", F, "Pencil", "", 1}, {std::nullopt, F, "Pencil", "", 1}}},
      {"empty block keeps the tool", {{"Pencil", F, "Pencil", "", 1}, {"", F, "Pencil", "", 1}}},
      {"same text again shifts", {{"Pen", F, "Pen", "", 1}, {"Pen", F, "Pen", "Pen", 1}}},
      {"multipen returns 0",
       {{"Pen", F, "Pen", "", 1},
        {"multipen", F, "multipen", "Pen", 0},
        {std::nullopt, P, "multipen", "Pen", 0}}},
      {"finger EraseStroke stays multipen",
       {{"Pen", F, "Pen", "", 1},
        {"multipen", F, "multipen", "Pen", 0},
        {"EraseStroke", F, "multipen", "Pen", 0}}},
      {"pen EraseStroke leaves multipen",
       {{"Pen", P, "Pen", "", 1},
        {"multipen", P, "multipen", "Pen", 0},
        {"EraseStroke", P, "EraseStroke", "multipen", 1}}},
      {"finger other text leaves multipen",
       {{"multipen", F, "multipen", "", 0}, {"Pencil", F, "Pencil", "multipen", 1}}},
      {"EraseStroke outside multipen",
       {{"Pencil", F, "Pencil", "", 1}, {"EraseStroke", F, "EraseStroke", "Pencil", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedChannel channel;
    RecordingWindow window;
    tracking::CBoardAppBridge bridge(window, channel, pen_);
    bridge.SetEraserMultiple(kEraserMultiple);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& s = c.steps[i];
      channel.next = s.text;
      EXPECT_EQ(bridge.ToolHandler(nullptr, 0, s.touchType), s.result);
      EXPECT_EQ(bridge.Tool(), s.tool);
      EXPECT_EQ(bridge.PreviousTool(), s.previous);
      // The channel is read exactly once per call, even when it has nothing to give or its text is
      // then ignored.
      EXPECT_EQ(channel.reads, static_cast<int>(i + 1));
    }
  }
}

// These spots would be enough for the eraser or the two-spot mode, one being large and the other
// 400 pixels away. ToolHandler must still return 1 and cause neither messages nor pen input,
// because outside multipen GestureHandler alone acts on spots.
TEST_F(BoardApp_ToolHandler, outsideMultiPenLeavesTheSpotsToTheGestures) {
  NameTool("Pen");
  const std::vector<TSpotCandidate> spots = {Large(300, 300), Spot(700, 300)};
  EXPECT_EQ(Tool(spots, kTouchTypeFinger), 1);
  EXPECT_EQ(Tool(spots, kTouchTypePen), 1);
  EXPECT_TRUE(window_.Take().empty());
  EXPECT_TRUE(TakeInput().empty());
}

// The window's answer is passed on and not remembered: a change of visibility shows on the next
// call, and two calls make two lookups. The tool channel is not touched.
TEST_F(BoardApp_ToolHandler, locateVisibleAppAsksTheWindow) {
  window_.visible = false;
  EXPECT_FALSE(bridge_.LocateVisibleApp());
  window_.visible = true;
  EXPECT_TRUE(bridge_.LocateVisibleApp());
  EXPECT_EQ(window_.locateCalls, 2);
  EXPECT_EQ(channel_.reads, 0);
}

// ---------------------------------------------------------------------------
// Large spots and the eraser

TEST_F(BoardApp_EraserSpot, heldStillSwitchesOnTheSecondFrameAndRestsOnce) {
  // A press in progress, so that the switch's button release shows.
  const POINT press{100, 100};
  pen_.ReportPenPosition(&press);
  TakeInput();
  ASSERT_EQ(pen_.ButtonState(), EPenButtonState::kLeftDown);

  // The first large frame only begins the wait. It returns 0 and leaves the press in progress
  // alone, since the spot may yet turn out to be something else.
  EXPECT_EQ(Finger({Large(500, 400)}).result, 0);
  EXPECT_TRUE(window_.Take().empty());
  EXPECT_EQ(pen_.ButtonState(), EPenButtonState::kLeftDown);

  AdvanceMs(30);
  // The switch goes by frames, not by the 30 ms; other tests get it with no time passing. The
  // second spot is far enough away for the two-spot mode, yet the large spot wins and the pen
  // point stays on it.
  const FingerResult second = Finger({Large(502, 401), Spot(900, 700)});
  EXPECT_EQ(second.result, 1);
  EXPECT_EQ(second.pen.x, 502);
  EXPECT_EQ(second.pen.y, 401);
  EXPECT_EQ(window_.Take(), Messages{kToEraser});
  EXPECT_EQ(pen_.ButtonState(), EPenButtonState::kUp);
  EXPECT_TRUE(TakeInput().empty());  // no button event

  // The rest starts at the first erasing frame and may wander 15 pixels.
  AdvanceMs(30);
  EXPECT_EQ(Finger({Large(505, 405)}).result, 1);
  // The rest began at (505, 405). The first step is 15 pixels off on both axes, which is still
  // allowed. The second is 30 pixels from the first step but again 15 from the start, so distance
  // is measured from the start. It also falls exactly 1500 ms after the start, which is not yet
  // enough; one more millisecond is.
  const struct {
    uint64_t advanceMs;
    int32_t x, y;
    bool rests;
  } steps[] = {{500, 520, 390, false}, {1000, 490, 420, false}, {1, 505, 405, true}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.advanceMs);
    AdvanceMs(s.advanceMs);
    const FingerResult r = Finger({Large(s.x, s.y)});
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.pen.x, s.x);
    EXPECT_EQ(window_.Take(), s.rests ? Messages{Rested(s.x, s.y)} : Messages{});
  }
  // Once only; pen input follows the spot, large or not, until it is gone.
  for (const TSpotCandidate& c : {Large(505, 405), Spot(600, 300), Large(505, 405)}) {
    // Longer than the 1500 ms hold, so a second rest message would show if the hold were counted
    // again.
    AdvanceMs(2000);
    const FingerResult r = Finger({c});
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.pen.x, c.screenX);
  }
  EXPECT_TRUE(window_.Take().empty());
  NoSpot();
  EXPECT_EQ(Finger({Large(505, 405)}).result, 0);  // a new large spot waits again
}

TEST_F(BoardApp_EraserSpot, restMovingMoreThan15PixelsStartsAgain) {
  struct Case {
    int32_t dx, dy;
    bool rests;
  };
  // The limit holds for each axis separately and includes 15: (15, -15) is about 21 pixels away in
  // a straight line and still counts as resting, while 16 on one axis starts the rest anew.
  const Case cases[] = {{15, -15, true}, {-15, 15, true}, {16, 0, false}, {0, -16, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
    NoSpot();
    Finger({Large(500, 400)});
    Finger({Large(500, 400)});
    ASSERT_EQ(window_.Take(), Messages{kToEraser});
    Finger({Large(500, 400)});  // the rest begins here
    // Besides completing the hold, this puts the next case's first touch more than 1200 ms after
    // this one's, so that it cannot count as a double tap.
    AdvanceMs(1501);
    Finger({Large(500 + c.dx, 400 + c.dy)});
    EXPECT_EQ(window_.Take(), c.rests ? Messages{Rested(500 + c.dx, 400 + c.dy)} : Messages{});
    if (!c.rests) {
      // Measured again from the new place.
      AdvanceMs(1500);
      Finger({Large(500 + c.dx, 400 + c.dy)});
      EXPECT_TRUE(window_.Take().empty());
      // The restarted hold needs its own full time: 1500 ms after the move posts nothing, 1501 ms
      // does. The time before the move is lost.
      AdvanceMs(1);
      Finger({Large(500 + c.dx, 400 + c.dy)});
      EXPECT_EQ(window_.Take(), Messages{Rested(500 + c.dx, 400 + c.dy)});
    }
  }
}

TEST_F(BoardApp_EraserSpot, jumpOf100PixelsBetweenFirstAndSecondFrameIsANewSpot) {
  struct Case {
    int32_t dx, dy;
    bool erases;
  };
  // Below 100 pixels on both axes it is the same spot, so (-99, 99) still erases; 100 on a single
  // axis is already a jump, whatever the other axis says.
  const Case cases[] = {{99, 0, true},   {-99, 99, true},   {0, -99, true},  {100, 0, false},
                        {0, 100, false}, {-100, -5, false}, {3, -250, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
    NoSpot();
    AdvanceMs(2000);  // no double tap with the case before
    EXPECT_EQ(Finger({Large(500, 400)}).result, 0);
    const FingerResult jump = Finger({Large(500 + c.dx, 400 + c.dy)});
    // Both outcomes return 1, either because the eraser took over or because the wait was dropped.
    // Only the posted messages tell them apart.
    EXPECT_EQ(jump.result, 1);
    if (c.erases) {
      EXPECT_EQ(window_.Take(), Messages{kToEraser});
      continue;
    }
    EXPECT_TRUE(window_.Take().empty());
    // The frame after the jump starts a new large spot, measured from there.
    EXPECT_EQ(Finger({Large(500 + c.dx, 400 + c.dy)}).result, 0);
    EXPECT_EQ(Finger({Large(500 + c.dx, 400 + c.dy)}).result, 1);
    EXPECT_EQ(window_.Take(), Messages{kToEraser});
  }
}

TEST_F(BoardApp_EraserSpot, largeMeansAreaAboveMultipleTimesSize) {
  struct Case {
    int32_t area, size, multiple;
    bool large;
  };
  // The comparison is strict: with multiple 2 and size 10, area 21 is large and area 20 is not.
  // Size 0 makes every positive area large. In the last case 2 * 1500000000 is 3000000000, beyond
  // a signed 32-bit integer; cut to 32 bits it would be negative and the spot would wrongly count
  // as large, so the product needs a wider type.
  const Case cases[] = {{21, 10, 2, true},
                        {20, 10, 2, false},
                        {31, 10, 3, true},
                        {30, 10, 3, false},
                        {1, 0, 2, true},
                        {0, 0, 2, false},
                        {2000000000, 1500000000, 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.area << " " << c.size << " " << c.multiple);
    NoSpot();
    AdvanceMs(2000);
    window_.Take();
    const TSpotCandidate spot = Spot(500, 400, c.area, c.size);
    // One large frame posts nothing yet, so it takes two to tell a large spot from a normal one.
    for (int frame = 0; frame < 2; ++frame) {
      bridge_.SetEraserMultiple(c.multiple);
      ASSERT_EQ(bridge_.ToolHandler(&spot, 1, kTouchTypeFinger), 1);
      POINT pen{500, 400};
      bridge_.GestureHandler(&spot, 1, &pen);
    }
    EXPECT_EQ(window_.Take(), c.large ? Messages{kToEraser} : Messages{});
  }
}

// ---------------------------------------------------------------------------
// Double tap

TEST_F(BoardApp_DoubleTap, secondLargeTouchSoonAtTheSamePlaceSilencesPenInput) {
  // A double tap needs all of this at once: less than 1200 ms between the first frames of both
  // touches, and a second touch less than 30 pixels per axis from where the first one began and
  // from where it last erased. The cases break one condition at a time.
  struct Case {
    const char* name;
    std::vector<POINT> first;  // the first touch's frames
    uint64_t gapMs;            // from the first touch's first frame
    POINT second;
    bool fires;
  };
  const Case cases[] = {
      {"same place", {{500, 400}, {500, 400}}, 300, {500, 400}, true},
      {"29 pixels off", {{500, 400}, {500, 400}}, 300, {529, 371}, true},
      {"30 pixels off in x", {{500, 400}, {500, 400}}, 300, {530, 400}, false},
      {"30 pixels off in y", {{500, 400}, {500, 400}}, 300, {500, 370}, false},
      {"1199 ms", {{500, 400}, {500, 400}}, 1199, {500, 400}, true},
      {"1200 ms", {{500, 400}, {500, 400}}, 1200, {500, 400}, false},
      // Near the first touch's start, but 35 pixels from where it ended.
      {"far from the end", {{500, 400}, {520, 400}, {560, 400}}, 300, {525, 400}, false},
      {"near start and end", {{500, 400}, {520, 400}, {540, 400}}, 300, {520, 400}, true},
      // Without an eraser frame the last erase position is still (0, 0).
      {"one frame taps", {{500, 400}}, 300, {500, 400}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingWindow window;
    ScriptedChannel channel;
    tracking::CBoardAppBridge bridge(window, channel, pen_);
    // Plays one frame on the case's own bridge in the usual order: multiple, tool, gesture. A
    // frame without spots is passed as null pointers with count 0.
    const auto frame = [&](const std::vector<TSpotCandidate>& spots) {
      bridge.SetEraserMultiple(kEraserMultiple);
      if (spots.empty()) {
        bridge.ToolHandler(nullptr, 0, kTouchTypeFinger);
        return bridge.GestureHandler(nullptr, 0, nullptr);
      }
      bridge.ToolHandler(spots.data(), static_cast<int32_t>(spots.size()), kTouchTypeFinger);
      POINT pen{spots[0].screenX, spots[0].screenY};
      return bridge.GestureHandler(spots.data(), static_cast<int32_t>(spots.size()), &pen);
    };
    uint64_t elapsed = 0;
    for (const POINT& p : c.first) {
      frame({Large(p.x, p.y)});
      AdvanceMs(10);
      elapsed += 10;
    }
    frame({});
    window.Take();
    // The frames of the first touch have already used 10 ms each. With two frames and a gap of
    // 300, another 280 ms pass here.
    AdvanceMs(c.gapMs - elapsed);
    const int32_t result = frame({Large(c.second.x, c.second.y)});
    EXPECT_EQ(result, 0);  // a new large spot waits either way
    if (!c.fires) {
      EXPECT_TRUE(window.Take().empty());
      // A touch that is no double tap is an ordinary large spot, so its second frame switches to
      // the eraser.
      EXPECT_EQ(frame({Large(c.second.x, c.second.y)}), 1);
      EXPECT_EQ(window.Take(), Messages{kToEraser});
      continue;
    }
    EXPECT_EQ(window.Take(), Messages{kDoubleTap});
    // After a double tap every frame with spots returns 0, whether large, normal or a far pair
    // that would otherwise start the two-spot mode. Only the frame without spots below ends this.
    for (const auto& spots :
         std::vector<std::vector<TSpotCandidate>>{{Large(c.second.x, c.second.y)},
                                                  {Spot(100, 100)},
                                                  {Spot(100, 100), Spot(800, 600)},
                                                  {Large(900, 100)}}) {
      EXPECT_EQ(frame(spots), 0);
    }
    EXPECT_TRUE(window.Take().empty());
    EXPECT_EQ(frame({}), 1);
    EXPECT_EQ(frame({Spot(100, 100)}), 1);  // writing again
  }
}

TEST_F(BoardApp_DoubleTap, emptyTapRecordMatchesNoPoint) {
  // Tick 100 is within 1200 ms of the empty record's tick 0, and (10, 10)
  // is near the last erase position (0, 0): only the record's empty point
  // keeps the first touch from counting as a double tap.
  clock_.Set(100 * kNsPerMs);
  RecordingWindow window;
  ScriptedChannel channel;
  tracking::CBoardAppBridge bridge(window, channel, pen_);
  bridge.SetEraserMultiple(kEraserMultiple);
  const TSpotCandidate spot = Large(10, 10);
  POINT pen{10, 10};
  ASSERT_EQ(bridge.ToolHandler(&spot, 1, kTouchTypeFinger), 1);
  EXPECT_EQ(bridge.GestureHandler(&spot, 1, &pen), 0);
  pen = POINT{10, 10};
  // Not taken for a double tap, the touch is followed like any large spot and switches on its
  // second frame.
  EXPECT_EQ(bridge.GestureHandler(&spot, 1, &pen), 1);
  EXPECT_EQ(window.Take(), Messages{kToEraser});
}

TEST_F(BoardApp_DoubleTap, tickDifferencesWrapAround) {
  // Ticks are milliseconds cut to 32 bits. The first touch gets tick 4294967096 and the second,
  // 500 ms later, tick 300. Unsigned subtraction gives 500, which is within 1200; comparing the
  // ticks themselves would put the second touch before the first.
  clock_.Set((uint64_t{1} << 32) * kNsPerMs - 200 * kNsPerMs);
  Finger({Large(500, 400)});
  Finger({Large(500, 400)});
  NoSpot();
  window_.Take();
  AdvanceMs(500);  // across the 32-bit tick wrap
  EXPECT_EQ(Finger({Large(500, 400)}).result, 0);
  EXPECT_EQ(window_.Take(), Messages{kDoubleTap});
}

// ---------------------------------------------------------------------------
// Two spots

TEST_F(BoardApp_TwoSpot, farApartSpotsBeginAndOneSpotEnds) {
  // With a press in progress, the start of the mode can be seen to release the button without
  // sending an input event.
  const POINT press{100, 100};
  pen_.ReportPenPosition(&press);
  TakeInput();
  // The larger spot comes first; the pen follows the left one.
  const FingerResult begin = Finger({Spot(651, 300, 15), Spot(500, 300, 12)});
  EXPECT_EQ(begin.result, 1);
  EXPECT_EQ(begin.pen.x, 500);
  EXPECT_EQ(begin.pen.y, 300);
  EXPECT_EQ(window_.Take(), Messages{kTwoSpotBegins});
  EXPECT_EQ(pen_.ButtonState(), EPenButtonState::kUp);
  EXPECT_TRUE(TakeInput().empty());

  // Further pairs, near or far, only steer the pen to the left one.
  const FingerResult next = Finger({Spot(520, 310, 15), Spot(530, 330, 12)});
  EXPECT_EQ(next.result, 1);
  EXPECT_EQ(next.pen.x, 520);
  EXPECT_EQ(next.pen.y, 310);
  // While the mode is on, a large spot does not start the eraser. It lies at 900, so the pen goes
  // to the normal spot at 400.
  const FingerResult large = Finger({Large(900, 310), Spot(400, 200)});
  EXPECT_EQ(large.result, 1);
  EXPECT_EQ(large.pen.x, 400);
  EXPECT_TRUE(window_.Take().empty());

  const FingerResult one = Finger({Spot(520, 310)});
  EXPECT_EQ(one.result, 1);
  EXPECT_EQ(one.pen.x, 520);
  EXPECT_EQ(window_.Take(), Messages{kTwoSpotEnds});
  // The single spot has already ended the mode, so lifting it posts no second end message.
  EXPECT_EQ(NoSpot().result, 1);
  EXPECT_TRUE(window_.Take().empty());
}

TEST_F(BoardApp_TwoSpot, frameWithoutSpotsEndsItOnlyWhileOn) {
  Finger({Spot(500, 300), Spot(651, 300)});
  ASSERT_EQ(window_.Take(), Messages{kTwoSpotBegins});
  // Lifting both spots at once ends the mode as well, without a single-spot frame in between.
  EXPECT_EQ(NoSpot().result, 1);
  EXPECT_EQ(window_.Take(), Messages{kTwoSpotEnds});
  EXPECT_EQ(NoSpot().result, 1);
  EXPECT_TRUE(window_.Take().empty());
}

TEST_F(BoardApp_TwoSpot, farApartMeansMoreThan150PixelsOnOneAxis) {
  struct Case {
    int32_t dx, dy;
    bool far;
  };
  // Each axis is compared alone and 150 is not enough: (150, 150) is about 212 pixels in a
  // straight line and still counts as close.
  const Case cases[] = {{151, 0, true},    {-151, 0, true},  {0, 151, true},  {0, -151, true},
                        {150, 150, false}, {-150, 0, false}, {0, 150, false}, {3, 4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
    NoSpot();
    // Drops the end message that the frame without spots posts when the case before had started
    // the mode.
    window_.Take();
    Finger({Spot(500, 300, 15), Spot(500 + c.dx, 300 + c.dy)});
    EXPECT_EQ(window_.Take(), c.far ? Messages{kTwoSpotBegins} : Messages{});
  }
}

TEST_F(BoardApp_TwoSpot, leftmostIsSmallestXAndTheLaterOnATie) {
  struct Case {
    std::vector<TSpotCandidate> spots;
    POINT pen;
  };
  // The order of the spots does not matter except on a tie: of (100, 200) and (100, 300) the later
  // one gets the pen. Every case is played twice, since the frame that starts the mode and the
  // frames within it must choose alike.
  const Case cases[] = {
      {{Spot(800, 100), Spot(300, 200), Spot(600, 300)}, {300, 200}},
      {{Spot(800, 100), Spot(100, 200), Spot(100, 300)}, {100, 300}},
      {{Spot(100, 100), Spot(400, 600)}, {100, 100}},
      {{Spot(400, 100), Spot(400, 600), Spot(700, 50)}, {400, 600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pen.x << "," << c.pen.y);
    NoSpot();
    window_.Take();
    const FingerResult begin = Finger(c.spots);
    EXPECT_EQ(window_.Take(), Messages{kTwoSpotBegins});
    EXPECT_EQ(begin.pen.x, c.pen.x);
    EXPECT_EQ(begin.pen.y, c.pen.y);
    const FingerResult again = Finger(c.spots);
    EXPECT_EQ(again.pen.x, c.pen.x);
    EXPECT_EQ(again.pen.y, c.pen.y);
  }
}

TEST_F(BoardApp_TwoSpot, closeSpotsKeepTheStoredResult) {
  // A large spot's first frame stores 0; two close normal spots after it
  // change nothing and return it.
  EXPECT_EQ(Finger({Large(500, 400)}).result, 0);
  EXPECT_EQ(Finger({Spot(500, 400), Spot(520, 410)}).result, 0);
  EXPECT_EQ(Finger({Spot(500, 400), Spot(520, 410)}).result, 0);
  // Tracking is still on: the large spot's second frame switches.
  EXPECT_EQ(Finger({Large(505, 400)}).result, 1);
  EXPECT_EQ(window_.Take(), Messages{kToEraser});
  // A frame without spots stores 1, so the same close pair that returned 0 above now returns 1.
  // The result comes from the stored state, not from the spots.
  NoSpot();
  EXPECT_EQ(Finger({Spot(500, 400), Spot(520, 410)}).result, 1);  // stored 1 again
}

// ---------------------------------------------------------------------------
// Writing

TEST_F(BoardApp_Writing, farSecondSpotOnlyEndsWriting) {
  EXPECT_EQ(Finger({Spot(500, 400)}).result, 1);
  // Coming from writing, a far pair takes two frames to start the two-spot mode: this one only
  // ends the stroke. From no gesture the first such frame is enough.
  const FingerResult pair = Finger({Spot(500, 400), Spot(800, 400)});
  EXPECT_EQ(pair.result, 1);
  EXPECT_EQ(pair.pen.x, 500);  // the pen point stays on the first spot
  EXPECT_TRUE(window_.Take().empty());
  // Writing is off now: the pair starts the two-spot mode.
  const FingerResult next = Finger({Spot(800, 400, 15), Spot(500, 400)});
  EXPECT_EQ(next.pen.x, 500);
  EXPECT_EQ(window_.Take(), Messages{kTwoSpotBegins});
}

TEST_F(BoardApp_Writing, closeSecondSpotKeepsWriting) {
  Finger({Spot(500, 400)});
  for (int i = 0; i < 3; ++i) {
    // 100 pixels on both axes is within the 150 limit, so the extra spot neither ends the stroke
    // nor moves the pen point.
    const FingerResult r = Finger({Spot(500, 400), Spot(600, 500)});
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.pen.x, 500);
  }
  EXPECT_TRUE(window_.Take().empty());
}

TEST_F(BoardApp_Writing, largeSpotEndsWritingAndStartsTracking) {
  Finger({Spot(500, 400)});
  // No frame without spots is needed in between: this frame ends the stroke and is also the first
  // of the two that lead to the eraser.
  EXPECT_EQ(Finger({Large(510, 400)}).result, 0);
  EXPECT_EQ(Finger({Large(510, 400)}).result, 1);
  EXPECT_EQ(window_.Take(), Messages{kToEraser});
}

TEST_F(BoardApp_Writing, normalSpotAfterLargeJumpOnlyStopsTracking) {
  struct Case {
    int32_t dx, dy;
    bool handsBackAtOnce;
  };
  // The hand-back message shows when the normal spot is treated as a new stroke. Within 99 pixels
  // of the large spot that happens in the same frame; from 100 pixels on, this frame only drops
  // the wait and the stroke begins with the next one.
  const Case cases[] = {{99, 99, true}, {100, 0, false}, {0, -100, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
    RecordingWindow window;
    ScriptedChannel channel;
    tracking::CBoardAppBridge bridge(window, channel, pen_);
    bridge.SetEraserMultiple(kEraserMultiple);
    // Pencil has to come first so that it is the previous tool once EraseStroke is current; that
    // makes the expected code 10.
    channel.next = "Pencil";
    bridge.ToolHandler(nullptr, 0, kTouchTypeFinger);
    channel.next = "EraseStroke";
    bridge.ToolHandler(nullptr, 0, kTouchTypeFinger);
    const TSpotCandidate large = Large(500, 400);
    POINT pen{500, 400};
    ASSERT_EQ(bridge.GestureHandler(&large, 1, &pen), 0);
    const TSpotCandidate moved = Spot(500 + c.dx, 400 + c.dy);
    EXPECT_EQ(bridge.GestureHandler(&moved, 1, &pen), 1);
    const Messages handBack{Posted{1026, 10, 10}};
    if (c.handsBackAtOnce) {
      EXPECT_EQ(window.Take(), handBack);
      continue;
    }
    EXPECT_TRUE(window.Take().empty());
    EXPECT_EQ(bridge.Tool(), "EraseStroke");
    EXPECT_EQ(bridge.GestureHandler(&moved, 1, &pen), 1);
    EXPECT_EQ(window.Take(), handBack);
  }
}

// ---------------------------------------------------------------------------
// Back from the application's eraser

TEST_F(BoardApp_EraseStroke, normalSpotHandsBackToThePreviousToolOnce) {
  struct Case {
    const char* previous;
    int64_t code;
  };
  // Pencil gives 10 and zineng 20; other names give 11, among them an unknown one, the empty one
  // and "pencil", as case matters.
  const Case cases[] = {{"Pen", 11},   {"Pencil", 10}, {"zineng", 20},
                        {"Brush", 11}, {"pencil", 11}, {"", 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.previous);
    RecordingWindow window;
    ScriptedChannel channel;
    tracking::CBoardAppBridge bridge(window, channel, pen_);
    // An empty text would be ignored anyway. Naming EraseStroke as the very first tool is what
    // leaves the previous one empty.
    if (*c.previous != '\0') {
      channel.next = c.previous;
      bridge.ToolHandler(nullptr, 0, kTouchTypeFinger);
    }
    channel.next = "EraseStroke";
    bridge.ToolHandler(nullptr, 0, kTouchTypeFinger);
    ASSERT_EQ(bridge.PreviousTool(), c.previous);

    const TSpotCandidate spot = Spot(300, 200);
    bridge.SetEraserMultiple(kEraserMultiple);
    ASSERT_EQ(bridge.ToolHandler(&spot, 1, kTouchTypeFinger), 1);
    POINT pen{300, 200};
    EXPECT_EQ(bridge.GestureHandler(&spot, 1, &pen), 1);
    EXPECT_EQ(window.Take(), (Messages{Posted{1026, c.code, c.code}}));
    EXPECT_EQ(bridge.Tool(), "");
    // The tool is empty now: later touches post nothing.
    bridge.GestureHandler(nullptr, 0, nullptr);
    EXPECT_EQ(bridge.GestureHandler(&spot, 1, &pen), 1);
    EXPECT_TRUE(window.Take().empty());
  }
}

TEST_F(BoardApp_EraseStroke, waitsForAStrokeThatStartsFromNoGesture) {
  NameTool("Pencil");
  Finger({Spot(300, 200)});  // writing
  NameTool("EraseStroke");
  // EraseStroke arrived in the middle of a stroke, and a running stroke never hands back. The tool
  // stays as it is until a spot follows a frame without spots.
  EXPECT_EQ(Finger({Spot(310, 200)}).result, 1);
  EXPECT_TRUE(window_.Take().empty());
  NoSpot();
  Finger({Spot(310, 200)});
  EXPECT_EQ(window_.Take(), (Messages{Posted{1026, 10, 10}}));
}

TEST_F(BoardApp_EraseStroke, eraserRoundTripSwitchesAndHandsBack) {
  NameTool("Pen");
  Finger({Large(500, 400)});
  Finger({Large(500, 400)});
  EXPECT_EQ(window_.Take(), Messages{kToEraser});
  NameTool("EraseStroke");  // the application took its eraser
  // Erasing goes on undisturbed by the new tool name. The next check covers this frame too and
  // finds nothing but the hand-back.
  Finger({Large(500, 400)});
  NoSpot();
  Finger({Spot(200, 200)});
  EXPECT_EQ(window_.Take(), (Messages{Posted{1026, 11, 11}}));
  EXPECT_EQ(bridge_.Tool(), "");
  // Handing back clears the current tool without shifting it, so the previous one is still Pen.
  EXPECT_EQ(bridge_.PreviousTool(), "Pen");
}

// ---------------------------------------------------------------------------
// Frames without spots

TEST_F(BoardApp_Gestures, noSpotClearsEveryGestureState) {
  using Frame = std::vector<TSpotCandidate>;
  struct Case {
    const char* name;
    std::vector<Frame> frames;
    uint64_t gapMs;        // between frames
    int32_t resultBefore;  // of one more frame with the last spots
  };
  // Each list of frames leads into one state. For the finished hold, 1000 ms apart: the first
  // frame waits, the second switches, the third begins the rest, and the fifth comes 2000 ms
  // later, past the 1500 needed. For the double tap, the second touch begins 300 ms after the
  // first.
  const Case cases[] = {
      {"hold done",
       {{Large(500, 400)},
        {Large(500, 400)},
        {Large(500, 400)},
        {Large(500, 400)},
        {Large(500, 400)}},
       1000,
       1},
      {"erasing", {{Large(500, 400)}, {Large(500, 400)}}, 10, 1},
      {"double tap", {{Large(500, 400)}, {Large(500, 400)}, {}, {Large(500, 400)}}, 100, 0},
      {"tracking", {{Large(500, 400)}, {Spot(500, 400), Spot(520, 400)}}, 10, 0},
      {"writing", {{Spot(500, 400)}}, 10, 1},
      {"two spot", {{Spot(500, 400), Spot(900, 400)}}, 10, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingWindow window;
    ScriptedChannel channel;
    tracking::CBoardAppBridge bridge(window, channel, pen_);
    bridge.SetEraserMultiple(kEraserMultiple);
    const auto gesture = [&](const Frame& spots) {
      POINT pen = spots.empty() ? POINT{0, 0} : POINT{spots[0].screenX, spots[0].screenY};
      return bridge.GestureHandler(spots.empty() ? nullptr : spots.data(),
                                   static_cast<int32_t>(spots.size()),
                                   spots.empty() ? nullptr : &pen);
    };
    for (const Frame& spots : c.frames) {
      gesture(spots);
      AdvanceMs(c.gapMs);
    }
    // Repeating the last frame shows that the state was really reached: 0 during a double tap or
    // while a large spot is waited for, 1 in the others.
    EXPECT_EQ(gesture(c.frames.back()), c.resultBefore);
    EXPECT_EQ(gesture({}), 1);
    window.Take();
    AdvanceMs(5000);
    // From no gesture: a large spot waits one frame and then switches, and
    // a far pair starts the two-spot mode.
    EXPECT_EQ(gesture({Large(100, 700)}), 0);
    EXPECT_EQ(gesture({Large(100, 700)}), 1);
    EXPECT_EQ(window.Take(), Messages{kToEraser});
    EXPECT_EQ(gesture({}), 1);
    EXPECT_EQ(gesture({Spot(100, 100), Spot(700, 100)}), 1);
    EXPECT_EQ(window.Take(), Messages{kTwoSpotBegins});
  }
}

}  // namespace
}  // namespace lumeno::test
