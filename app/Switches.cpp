/*
 * Defines the process-wide switches; pen control and both routes start off.
 */
#include "Switches.h"

std::atomic<int32_t> PenControlEnabled{0};
SampleRoute CalibrationRoute;
SampleRoute SpotSettingRoute;
