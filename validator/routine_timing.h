// Times the process routine a harness instance's host follows, called in a loop with nothing
// around it: no guard zones refilled or checked, no allocation counted, so that what is timed
// is the module alone, as a host that only calls it sees it.
#pragma once

#include <cstdint>

#include "validator/harness_instance.h"

struct TimingPlan {
  // Calls made before timing: the clock rate, the caches and the branch predictors are then
  // those of a module already running. They also tell how many calls fill a round.
  double warmUpSeconds = 0.01;
  int rounds = 9;
  double roundSeconds = 0.001;
};

// Nanoseconds per sample of process calls of [0, count) in the best of the plan's rounds: on a
// busy machine the round least disturbed is the nearest to what the module costs. Negative
// when the host has no routine to call.
double bestNanosecondsPerSample(HarnessInstance& instance, int32_t count, const TimingPlan& plan);
