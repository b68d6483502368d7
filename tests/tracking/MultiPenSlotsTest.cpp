/*
 * Checks the smoothing of pen positions against an independent model, and multi-pen mode as it
 * shows from outside the bridge. Frames of spots go into the tool handler; messages come out at a
 * recording window, and the one pen that has the mouse comes out as pen input. Expected
 * coordinates come from a ModelTwoStage for each slot, which keeps state and so must be fed the
 * slot's points in the same order. Expected pen input comes from a separate CPenInput given the
 * same reports, so the bridge's own input has to be taken before the reference runs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "BoardAppTestSupport.h"
#include "MultiPenSlots.h"

namespace lumeno::test {
namespace {

using tracking::CTwoStageSmoother;
using tracking::TSpotCandidate;
using Messages = std::vector<Posted>;
using Frame = std::vector<TSpotCandidate>;

// The two-stage smoother as its formulas read, in 64 bits with floor
// division and weights of its own.
class ModelTwoStage {
 public:
  // The weight of the new point in 256ths, growing with the squared distance: 44 for 1, 112 for 9
  // and 253 for 48.
  static int64_t Weight(int64_t index) {
    return static_cast<int64_t>(
        std::floor(std::sqrt((index + 0.47179984902404837) / 0.0007548797584384774)));
  }

  POINT Feed(POINT p) {
    // Positions carry 8 fractional bits. Without them a slow pen would lose the part of each step
    // that is smaller than a pixel.
    const int64_t inX = int64_t{p.x} * 256, inY = int64_t{p.y} * 256;
    // The first point fills both stages, so it comes out unchanged instead of being drawn in from
    // the origin.
    if (!started_) {
      x1_ = x2_ = inX;
      y1_ = y2_ = inY;
      started_ = true;
    } else {
      // The distance is taken from the whole-pixel output of the second stage, the position last
      // returned, and not from the previous raw point.
      const int64_t ex = p.x - FloorDiv256(x2_), ey = p.y - FloorDiv256(y2_);
      int64_t d2 = ex * ex + ey * ey;
      // The cap holds the weight at 253, so even a long jump keeps 3/256 of the old position in
      // each stage.
      if (d2 >= 49) d2 = 48;
      const int64_t a = Weight(d2), b = 256 - a;
      x1_ = FloorDiv256(a * inX + b * x1_);
      y1_ = FloorDiv256(a * inY + b * y1_);
      // The second stage takes the first stage's new value, so the order of these lines matters.
      // Updating x2_ first would delay the output by one more point.
      x2_ = FloorDiv256(a * x1_ + b * x2_);
      y2_ = FloorDiv256(a * y1_ + b * y2_);
    }
    // The raw point is kept, not the smoothed one, because a lift is posted where the pen was last
    // seen.
    last_ = p;
    return POINT{static_cast<int32_t>(FloorDiv256(x2_)), static_cast<int32_t>(FloorDiv256(y2_))};
  }
  POINT Last() const { return last_; }
  void Reset() { started_ = false; }

 private:
  static int64_t FloorDiv256(int64_t v) {
    // C++ division rounds towards zero: -300 / 256 gives -1 with a remainder, which has to become
    // -2 to match an arithmetic shift.
    const int64_t q = v / 256;
    return (v % 256 != 0 && v < 0) ? q - 1 : q;
  }

  bool started_ = false;
  int64_t x1_ = 0, y1_ = 0, x2_ = 0, y2_ = 0;
  POINT last_{};
};

Posted At(UINT message, POINT p) { return Posted{message, p.x, p.y}; }

// ---------------------------------------------------------------------------
// Two-stage smoother

TEST(TwoStageSmoother_Add, firstOutputEqualsInput) {
  const POINT cases[] = {{0, 0}, {1, 1}, {1023, 767}, {-5, 7}, {300, -1}, {32767, 32767}};
  for (const POINT& p : cases) {
    SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
    CTwoStageSmoother smoother;
    EXPECT_FALSE(smoother.HasSamples());
    const POINT out = smoother.Add(p);
    EXPECT_EQ(out.x, p.x);
    EXPECT_EQ(out.y, p.y);
    EXPECT_TRUE(smoother.HasSamples());
  }
}

TEST(TwoStageSmoother_Add, matchesModelOnRandomSequence) {
  std::mt19937 rng(7031);
  std::uniform_int_distribution<int32_t> jitter(-4, 4);
  std::uniform_int_distribution<int32_t> jump(-300, 300);
  std::uniform_int_distribution<int32_t> event(0, 99);
  CTwoStageSmoother smoother;
  ModelTwoStage model;
  POINT pen{500, 400};
  bool fed = false;
  for (int step = 0; step < 20000; ++step) {
    SCOPED_TRACE(step);
    // One draw picks the event: 0 and 1 empty the smoother, values up to 11 make a jump, and the
    // rest are jitter. Before the first point, 0 and 1 count as jumps too.
    const int32_t e = event(rng);
    if (e < 2 && fed) {
      const POINT last = smoother.TakeLastPoint();
      EXPECT_EQ(last.x, model.Last().x);
      EXPECT_EQ(last.y, model.Last().y);
      ASSERT_FALSE(smoother.HasSamples());
      model.Reset();
      // fed stays true here, so a second take may follow directly. It must give the same raw point
      // again.
      continue;
    }
    if (e < 12) {
      pen = {pen.x + jump(rng), pen.y + jump(rng)};
    } else {
      pen = {pen.x + jitter(rng), pen.y + jitter(rng)};
    }
    // Negative coordinates too, where the shifts must floor.
    if (pen.x < -300 || pen.x > 2300) pen.x = 1000;
    if (pen.y < -300 || pen.y > 1500) pen.y = 500;
    const POINT got = smoother.Add(pen);
    const POINT want = model.Feed(pen);
    fed = true;
    ASSERT_EQ(got.x, want.x);
    ASSERT_EQ(got.y, want.y);
  }
}

TEST(TwoStageSmoother_Add, smallStepsFollowSlowlyAndLargeOnesAlmostAtOnce) {
  struct Case {
    int32_t dx;
    int32_t minMoved, maxMoved;
  };
  // d^2 = 1 (weight 44) and 9 (112) keep under a pixel of the step;
  // d^2 >= 49 (253) follows all but a few pixels of 100.
  const Case cases[] = {{1, 0, 0}, {3, 0, 2}, {7, 6, 7}, {100, 97, 100}, {-100, -100, -97}};
  // For a step of 7, d^2 = 49 is capped to weight 253. The offset of 1792 becomes 1771 after the
  // first stage and 1750 after the second, which is 6.8 pixels and floors to 6. A step of 3 ends
  // at 147 of 256 and so does not move at all.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dx);
    CTwoStageSmoother smoother;
    smoother.Add({500, 500});
    const int32_t moved = smoother.Add({500 + c.dx, 500}).x - 500;
    EXPECT_GE(moved, c.minMoved);
    EXPECT_LE(moved, c.maxMoved);
  }
}

TEST(TwoStageSmoother_TakeLastPoint, givesTheLastRawPointAndEmpties) {
  CTwoStageSmoother smoother;
  smoother.Add({100, 100});
  smoother.Add({104, 97});  // smoothed output lags behind
  const POINT last = smoother.TakeLastPoint();
  EXPECT_EQ(last.x, 104);
  EXPECT_EQ(last.y, 97);
  EXPECT_FALSE(smoother.HasSamples());
  // Had the old state survived, this point would come out short of 300, 200.
  const POINT restart = smoother.Add({300, 200});
  EXPECT_EQ(restart.x, 300);
  EXPECT_EQ(restart.y, 200);
}

// ---------------------------------------------------------------------------
// Multi-pen mode through the bridge

class MultiPenTest : public BoardAppTest {
 protected:
  // A multi-pen frame; the tool handler keeps every spot from pen input.
  void Pens(const Frame& spots, int32_t touchType = kTouchTypePen) {
    // 0 means that multi-pen mode took the frame. With another tool selected the handler returns
    // 1.
    ASSERT_EQ(Tool(spots, touchType), 0);
  }
  // What a pen of its own sends for these reports.
  std::vector<std::string> ReferenceInput(const std::vector<std::optional<POINT>>& reports) {
    tracking::CPenInput reference(calibration_);
    // An empty entry becomes a null report, which stands for the pen being lifted.
    for (const std::optional<POINT>& p : reports) reference.ReportPenPosition(p ? &*p : nullptr);
    // The bridge and this reference record into the same place. A test must take the bridge's
    // input first, or the two would be mixed.
    return TakeInput();
  }
};

using MultiPen_PenType = MultiPenTest;
using MultiPen_SlotMatching = MultiPenTest;
using MultiPen_Eraser = MultiPenTest;

TEST_F(MultiPen_PenType, firstSpotDrivesTheMouseOthersPostTouchMoveLift) {
  NameTool("multipen", kTouchTypePen);
  // Largest first: A gets slot 0 and the mouse, B slot 1, C slot 2.
  const std::vector<POINT> a = {{200, 200}, {203, 201}, {210, 205}, {212, 203}};
  const std::vector<POINT> b = {{600, 300}, {602, 302}, {601, 299}, {640, 320}};
  const std::vector<POINT> c = {{900, 600}, {899, 600}, {905, 606}, {905, 607}};
  ModelTwoStage modelB, modelC;
  Messages expected;
  for (size_t i = 0; i < a.size(); ++i) {
    Pens({Spot(a[i].x, a[i].y, 30), Spot(b[i].x, b[i].y, 20), Spot(c[i].x, c[i].y, 10)});
    // Slot i posts 1027 + 3i for a touch, one more for a move and two more for a lift. Slot 1 thus
    // uses 1030 to 1032 and slot 2 uses 1033 to 1035.
    const UINT offset = i == 0 ? 0 : 1;
    expected.push_back(At(1030 + offset, modelB.Feed(b[i])));
    expected.push_back(At(1033 + offset, modelC.Feed(c[i])));
  }
  // B goes missing: its slot lifts at the third frame, at its last raw point.
  for (int miss = 1; miss <= 3; ++miss) {
    Pens({Spot(a.back().x, a.back().y, 30), Spot(c.back().x, c.back().y, 10)});
    // C stands still, yet its smoothed position may still be catching up, so the model has to be
    // fed for every frame. The lift of slot 1 comes after the move of slot 2.
    expected.push_back(At(1034, modelC.Feed(c.back())));
    if (miss == 3) expected.push_back(At(1032, b.back()));
  }
  // Then A and C: C lifts, A's slot lets go of the mouse.
  for (int miss = 1; miss <= 3; ++miss) Pens({});
  expected.push_back(At(1035, c.back()));
  EXPECT_EQ(window_.Take(), expected);

  const std::vector<std::string> sent = TakeInput();
  std::vector<std::optional<POINT>> reports(a.begin(), a.end());
  // A was present while B was missing, so its last point is reported three more times. The frames
  // without A report nothing until the third, which lets go.
  for (int i = 0; i < 3; ++i) reports.push_back(a.back());
  reports.push_back(std::nullopt);
  EXPECT_EQ(sent, ReferenceInput(reports));
  ASSERT_FALSE(sent.empty());
  EXPECT_NE(sent.back().find("leftup"), std::string::npos);
}

TEST_F(MultiPen_PenType, largeSpotsAreOrdinaryPens) {
  NameTool("multipen", kTouchTypePen);
  // With the pen touch type size does not make an eraser. The first spot drives the mouse and
  // posts nothing, so the second one's touch is the only message.
  Pens({Large(200, 200), Large(600, 300)});
  EXPECT_EQ(window_.Take(), (Messages{Posted{1030, 600, 300}}));
}

TEST_F(MultiPen_PenType, missingTwoFramesKeepsTheSlot) {
  NameTool("multipen", kTouchTypePen);
  // This spot is in every frame, so it keeps slot 0 and the mouse and the messages concern slot 1
  // alone.
  const TSpotCandidate a = Spot(100, 100, 30);
  Pens({a, Spot(500, 500, 20)});
  Pens({a});
  Pens({a});
  Pens({a, Spot(501, 500, 20)});  // back in time: a move, not a new touch
  ModelTwoStage model;
  const Messages first{At(1030, model.Feed({500, 500})), At(1031, model.Feed({501, 500}))};
  EXPECT_EQ(window_.Take(), first);
  // Its count started again: three more misses to lift.
  Pens({a});
  Pens({a});
  EXPECT_TRUE(window_.Take().empty());
  Pens({a});
  EXPECT_EQ(window_.Take(), (Messages{Posted{1032, 501, 500}}));
  // Free again: the next spot touches anew with a fresh smoother.
  Pens({a, Spot(700, 600, 20)});
  EXPECT_EQ(window_.Take(), (Messages{Posted{1030, 700, 600}}));
}

TEST_F(MultiPen_PenType, mouseGoesToTheNextNewSlotOnceItsOwnerLifted) {
  NameTool("multipen", kTouchTypePen);
  Pens({Spot(100, 100, 30), Spot(500, 500, 20)});
  // The remaining pen stays in slot 1 while slot 0 runs out. It does not inherit the mouse, even
  // once the mouse is free.
  for (int i = 0; i < 3; ++i) Pens({Spot(500, 500, 20)});
  // Slot 0 is free and nobody has the mouse: the new spot takes both.
  Pens({Spot(500, 500, 20), Spot(900, 100, 10)});
  ModelTwoStage model;
  Messages expected{At(1030, model.Feed({500, 500}))};
  // Three moves while the first pen is missing and one in the frame that brings the new spot.
  for (int i = 0; i < 4; ++i) expected.push_back(At(1031, model.Feed({500, 500})));
  EXPECT_EQ(window_.Take(), expected);
  const std::vector<std::string> sent = TakeInput();
  EXPECT_EQ(sent, ReferenceInput({POINT{100, 100}, std::nullopt, POINT{900, 100}}));
}

TEST_F(MultiPen_PenType, slotsWaitWhileTheToolIsAnotherOne) {
  NameTool("multipen", kTouchTypePen);
  Pens({Spot(100, 100, 30), Spot(500, 500, 20)});
  EXPECT_EQ(window_.Take(), (Messages{Posted{1030, 500, 500}}));
  NameTool("Pen", kTouchTypePen);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(Tool({Spot(100, 100, 30), Spot(500, 500, 20)}, kTouchTypePen), 1);
  // The frames under the other tool were returned as not taken, and they neither moved nor lifted
  // the multi-pen slots.
  EXPECT_TRUE(window_.Take().empty());
  // Back in multi-pen mode the old slots count their misses from there.
  NameTool("multipen", kTouchTypePen);
  Pens({});
  EXPECT_TRUE(window_.Take().empty());
  Pens({});
  EXPECT_EQ(window_.Take(), (Messages{Posted{1032, 500, 500}}));
  const std::vector<std::string> sent = TakeInput();
  // The mouse pen was held all this time as well. Its single release comes from slot 0 running out
  // of misses, not from the change of tool.
  EXPECT_EQ(sent, ReferenceInput({POINT{100, 100}, std::nullopt}));
}

TEST_F(MultiPen_SlotMatching, spotBelongsToASlotCloserThanSqrt3000) {
  struct Case {
    int32_t dx, dy;
    bool sameSlot;
  };
  // 54^2 + 9^2 = 2997, 51^2 + 20^2 = 3001, 55^2 = 3025.
  const Case cases[] = {{54, 9, true},   {-54, -9, true}, {9, 54, true},
                        {51, 20, false}, {0, 55, false},  {-55, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
    // Each case gets its own bridge, so no slot is left over from the case before.
    RecordingWindow window;
    ScriptedChannel channel;
    tracking::CBoardAppBridge bridge(window, channel, pen_);
    channel.next = "multipen";
    const Frame first = {Spot(100, 100, 30), Spot(500, 500, 20)};
    ASSERT_EQ(bridge.ToolHandler(first.data(), 2, kTouchTypePen), 0);
    const Frame second = {Spot(100, 100, 30), Spot(500 + c.dx, 500 + c.dy, 20)};
    ASSERT_EQ(bridge.ToolHandler(second.data(), 2, kTouchTypePen), 0);
    ModelTwoStage model;
    Messages expected{At(1030, model.Feed({500, 500}))};
    if (c.sameSlot) {
      expected.push_back(At(1031, model.Feed({500 + c.dx, 500 + c.dy})));
    } else {
      // A spot too far from slot 1 cannot take it over, because that slot is only at its first
      // miss. It opens slot 2 instead, and its first smoothed output is the raw point.
      expected.push_back(Posted{1033, 500 + c.dx, 500 + c.dy});
    }
    EXPECT_EQ(window.Take(), expected);
  }
  TakeInput();
}

TEST_F(MultiPen_SlotMatching, tieGoesToTheLowerSlotAndASlotTakesOneSpotAFrame) {
  NameTool("multipen", kTouchTypePen);
  Pens({Spot(100, 100, 30), Spot(400, 300, 20), Spot(480, 300, 10)});
  window_.Take();
  // 40 pixels from slots 1 and 2 alike; the second spot is nearest slot 1,
  // which already has its spot, so it is dropped.
  Pens({Spot(100, 100, 30), Spot(440, 300, 20), Spot(445, 300, 10)});
  // Slot 1 has already moved to about 440 when 445 is matched. It is then some 5 pixels away and
  // slot 2 is 35 away, although from slot 1's old place at 400 slot 2 would have been nearer.
  ModelTwoStage slot1;
  slot1.Feed({400, 300});
  EXPECT_EQ(window_.Take(), (Messages{At(1031, slot1.Feed({440, 300}))}));
  // Slot 2 was not updated: two more misses lift it where it was.
  Pens({Spot(100, 100, 30), Spot(440, 300, 20)});
  Pens({Spot(100, 100, 30), Spot(440, 300, 20)});
  const Messages posted = window_.Take();
  // Two moves of slot 1, one for each frame, and then the lift of slot 2. The lift is posted at
  // 480, the last point that slot really received.
  ASSERT_EQ(posted.size(), 3u);
  EXPECT_EQ(posted[2], (Posted{1035, 480, 300}));
}

TEST_F(MultiPen_SlotMatching, tenSlotsAtMostWithBases1027Plus3i) {
  NameTool("multipen", kTouchTypePen);
  Frame spots;
  // Neighbours are 90 pixels apart, and 90^2 = 8100 is well over 3000, so no spot can fall to
  // another's slot. The sizes go down with i, which keeps the largest-first order equal to the
  // index.
  for (int32_t i = 0; i < 11; ++i) spots.push_back(Spot(50 + 90 * i, 100 + i, 100 - i));
  for (int frame = 0; frame < 2; ++frame) {
    Pens(spots);
    Messages expected;
    // Slot 0 has the mouse and posts nothing. The last slot, 9, uses 1054 for the touch and 1055
    // for the move. Points that stand still come out of the smoother unchanged, so no model is
    // needed.
    for (int32_t i = 1; i < 10; ++i)
      expected.push_back(Posted{static_cast<UINT>(1027 + 3 * i + frame), 50 + 90 * i, 100 + i});
    EXPECT_EQ(window_.Take(), expected);  // the eleventh spot has no slot
  }
}

// ---------------------------------------------------------------------------
// The finger type's eraser

TEST_F(MultiPen_Eraser, largeSpotErasesAndPensKeepAway) {
  // Without a large spot, a spot less than 200 pixels from the last eraser position on both axes
  // goes to the eraser, and others go to the pens. In the case that is ignored yet followed, 650,
  // 660 and 800 each pull the position along although the eraser's slot is too far away to move.
  // 1000 is then 200 from 800 and becomes a pen, while the eraser has its fourth miss and lifts.
  struct Case {
    const char* name;
    std::vector<Frame> frames;
    std::vector<Messages> posted;  // per frame
  };
  // The 400 pixels count per axis and not as a straight line. From the eraser at (500, 400), (850,
  // 750) is 350 away on both axes and is ignored although the direct distance is about 495, while
  // (900, 750) reaches 400 in x and becomes a pen. (950, 400) gets the mouse, so it has no
  // message.
  const Case cases[] = {
      {"400 pixels apart or ignored",
       {{Large(500, 400), Spot(950, 400), Spot(700, 400), Spot(500, 850), Spot(850, 750),
         Spot(101, 400), Spot(900, 750)}},
       {{Posted{1057, 500, 400}, Posted{1030, 500, 850}, Posted{1033, 900, 750}}}},
      {"the last large spot is the eraser",
       {{Spot(300, 300, 25), Spot(800, 300, 22), Spot(300, 700)}},
       {{Posted{1057, 800, 300}, Posted{1030, 300, 700}}}},
      {"a spot near the last eraser carries it on",
       // The eraser takes one spot a frame.
       {{Large(500, 400), Spot(950, 400)},
        {Spot(520, 410), Spot(950, 400), Spot(500, 610), Spot(523, 412)}},
       {{Posted{1057, 500, 400}}, {Posted{1058, 520, 410}, Posted{1030, 500, 610}}}},
      {"near the last eraser but far from the slot: ignored, yet followed",
       {{Large(500, 400), Spot(950, 400)},
        {Spot(650, 410)},
        {Spot(660, 410)},
        {Spot(800, 410)},
        {Spot(1000, 410)}},
       {{Posted{1057, 500, 400}}, {}, {}, {}, {Posted{1059, 0, 0}}}},
      {"every spot to the pens forgets the eraser",
       {{Large(500, 400), Spot(950, 400)}, {Spot(950, 400)}, {Spot(950, 400), Spot(510, 400)}},
       {{Posted{1057, 500, 400}}, {}, {Posted{1030, 510, 400}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingWindow window;
    ScriptedChannel channel;
    tracking::CBoardAppBridge bridge(window, channel, pen_);
    bridge.SetEraserMultiple(kEraserMultiple);
    channel.next = "multipen";
    // An empty frame first also clears the eraser position of (0, 0) that a new bridge starts
    // with. startsNearTheOriginBeforeAnyFrame leaves this call out to test that start.
    bridge.ToolHandler(nullptr, 0, kTouchTypeFinger);
    for (size_t i = 0; i < c.frames.size(); ++i) {
      SCOPED_TRACE(i);
      const Frame& f = c.frames[i];
      ASSERT_EQ(bridge.ToolHandler(f.data(), static_cast<int32_t>(f.size()), kTouchTypeFinger), 0);
      EXPECT_EQ(window.Take(), c.posted[i]);
    }
  }
  TakeInput();
}

TEST_F(MultiPen_Eraser, liftsAtTheFourthFrameWithoutUpdateSinceActivation) {
  NameTool("multipen");
  struct Step {
    Frame spots;
    Messages posted;
  };
  // Unlike a pen slot, the eraser does not start its count again when it is updated, so the miss
  // before the two moves still counts. The lift carries 0, 0 instead of the last position.
  const Step steps[] = {
      {{Large(300, 300)}, {Posted{1057, 300, 300}}},
      {{}, {}},                                       // miss 1
      {{Large(305, 300)}, {Posted{1058, 305, 300}}},  // updated; the count stays
      {{Large(308, 302)}, {Posted{1058, 308, 302}}},
      {{}, {}},                                       // miss 2
      {{}, {}},                                       // miss 3
      {{}, {Posted{1059, 0, 0}}},                     // miss 4
      {{Large(308, 302)}, {Posted{1057, 308, 302}}},  // a new touch
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    Pens(steps[i].spots, kTouchTypeFinger);
    EXPECT_EQ(window_.Take(), steps[i].posted);
  }
}

TEST_F(MultiPen_Eraser, penSlotsAndEraserLiftTogether) {
  NameTool("multipen");
  Pens({Large(500, 400), Spot(950, 400), Spot(500, 850)}, kTouchTypeFinger);
  Pens({Spot(520, 410), Spot(950, 400), Spot(500, 850)}, kTouchTypeFinger);
  // 130 pixels from the eraser at (520, 410) is near enough to be kept from the pens but too far
  // to move the eraser. Both pen slots have their first miss here too.
  Pens({Spot(650, 410)}, kTouchTypeFinger);  // eraser ignores it, misses
  Pens({Spot(660, 410)}, kTouchTypeFinger);
  Pens({}, kTouchTypeFinger);                // pen slots' third miss
  // The empty frame before this one cleared the eraser position, so a spot so close to the old
  // place counts as a pen. It is also the eraser's fourth miss, which posts 1059.
  Pens({Spot(530, 410)}, kTouchTypeFinger);  // no eraser position: a pen, the mouse
  Pens({Large(530, 410)}, kTouchTypeFinger);
  ModelTwoStage slot1;
  const Messages expected{
      Posted{1057, 500, 400},           At(1030, slot1.Feed({500, 850})), Posted{1058, 520, 410},
      At(1031, slot1.Feed({500, 850})), Posted{1032, 500, 850},           Posted{1059, 0, 0},
      Posted{1057, 530, 410},
  };
  EXPECT_EQ(window_.Take(), expected);
  const std::vector<std::string> sent = TakeInput();
  // The last frame holds only the large spot. That is one miss for the new mouse pen, too few for
  // a release, so the reports end with its position.
  EXPECT_EQ(sent,
            ReferenceInput({POINT{950, 400}, POINT{950, 400}, std::nullopt, POINT{530, 410}}));
}

TEST_F(MultiPen_Eraser, startsNearTheOriginBeforeAnyFrame) {
  struct Case {
    POINT spot;
    bool eraser;
  };
  // The eraser position starts at (0, 0), not at none.
  const Case cases[] = {
      {{150, 150}, true}, {{199, 0}, true}, {{200, 10}, false}, {{10, 250}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.spot.x << "," << c.spot.y);
    RecordingWindow window;
    ScriptedChannel channel;
    tracking::CBoardAppBridge bridge(window, channel, pen_);
    bridge.SetEraserMultiple(kEraserMultiple);
    channel.next = "multipen";
    const TSpotCandidate spot = Spot(c.spot.x, c.spot.y);
    ASSERT_EQ(bridge.ToolHandler(&spot, 1, kTouchTypeFinger), 0);
    // A spot that is not the eraser takes slot 0 and the mouse, so it shows up as pen input and
    // not as a message. Exactly one of the two outputs must be empty.
    const Messages expected = c.eraser ? Messages{Posted{1057, c.spot.x, c.spot.y}} : Messages{};
    EXPECT_EQ(window.Take(), expected);
    EXPECT_EQ(TakeInput().empty(), c.eraser);
  }
}

}  // namespace
}  // namespace lumeno::test
