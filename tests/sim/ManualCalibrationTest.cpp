/*
 * Checks the layout of calibration crosses and the collector that turns a stream of pen samples
 * into one camera point per cross. The collector counts a run of steady samples, records a point
 * when the run is long enough and moves on to the next cross. The tests feed it samples in order,
 * since each result depends on those before it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ManualCalibration.h"

namespace lumeno::sim {
namespace {

TEST(ManualCalibration_Crosses, layTheGridTenPixelsInsideTheCorners) {
  const std::vector<POINT> crosses = CalibrationCrosses(1024, 768, 5, 5);
  ASSERT_EQ(crosses.size(), 25u);
  // The margins leave 1004 x 748, split into four gaps: 1004 / 4 = 251 and 748 / 4 = 187.
  const int32_t xs[] = {10, 261, 512, 763, 1014};
  const int32_t ys[] = {10, 197, 384, 571, 758};
  for (int row = 0; row < 5; ++row)
    for (int column = 0; column < 5; ++column) {
      SCOPED_TRACE(testing::Message() << row << "," << column);
      EXPECT_EQ(crosses[row * 5 + column].x, xs[column]);
      EXPECT_EQ(crosses[row * 5 + column].y, ys[row]);
    }
  EXPECT_EQ(CalibrationCrosses(1280, 720, 6, 6).size(), 36u);
  EXPECT_TRUE(CalibrationCrosses(1024, 768, 1, 5).empty());
}

// Feeds count copies of p; true when one of them completed a cross.
bool Hold(CalibrationSampleCollector& collector, POINT p, int count) {
  bool completed = false;
  // Add stands before the || so that each sample is fed even after a cross was completed.
  for (int i = 0; i < count; ++i) completed = collector.Add(p) || completed;
  return completed;
}

TEST(ManualCalibration_Collector, takesTheTwelfthSteadySample) {
  CalibrationSampleCollector collector(2);
  for (int i = 0; i < 11; ++i) ASSERT_FALSE(collector.Add(POINT{1000 + 20 * i, 2000})) << i;
  // The recorded point is the last sample of the run, 1220, not its first or its average.
  EXPECT_TRUE(collector.Add(POINT{1220, 2000}));
  EXPECT_EQ(collector.CurrentCross(), 1u);
  EXPECT_EQ(collector.CameraPoints()[0].x, 1220);
  EXPECT_EQ(collector.CameraPoints()[0].y, 2000);
  EXPECT_TRUE(Hold(collector, POINT{5000, 4000}, 12));
  EXPECT_TRUE(collector.Complete());
  EXPECT_FALSE(collector.Add(POINT{5000, 4000}));
}

TEST(ManualCalibration_Collector, aStepOfTwentyPixelsRestartsTheRun) {
  CalibrationSampleCollector collector(1);
  ASSERT_FALSE(Hold(collector, POINT{1000, 1000}, 11));
  // The step itself is dropped; the next sample starts a new run.
  EXPECT_FALSE(collector.Add(POINT{1000, 1320}));
  // Samples are in sixteenths of a pixel, so the step of 320 is 20 pixels. With the step dropped,
  // these eleven leave the run one short.
  EXPECT_FALSE(Hold(collector, POINT{1000, 1320}, 11));
  EXPECT_TRUE(collector.Add(POINT{1000, 1320}));
  EXPECT_EQ(collector.CameraPoints()[0].y, 1320);
}

TEST(ManualCalibration_Collector, aPenStillOnThePreviousCrossCompletesNothing) {
  CalibrationSampleCollector collector(2);
  ASSERT_TRUE(Hold(collector, POINT{3000, 3000}, 12));
  // At 399 sixteenths from the recorded point even 40 steady samples do not count as a new cross.
  EXPECT_FALSE(Hold(collector, POINT{3000 + 399, 3000}, 40));
  EXPECT_EQ(collector.CurrentCross(), 1u);
  // 400 sixteenths away is far enough; the first sample there breaks the
  // run begun on the old cross.
  EXPECT_FALSE(collector.Add(POINT{3000 + 399 + 400, 3000}));
  EXPECT_TRUE(Hold(collector, POINT{3000 + 399 + 400, 3000}, 12));
}

}  // namespace
}  // namespace lumeno::sim
