// Times the process routine a host follows, called over [0, count) in a loop with nothing around
// it: no buffers refilled or checked, no allocation counted, so that what is timed is the module
// alone, as a host that only calls it sees it. One routine for every timing here, so that
// `modhost bench` and the validator's performance checks measure a figure the same way.
#pragma once

#include <cstdint>
#include <optional>

#include "host_kit/answering_host.h"

struct TimingPlan {
  // Calls made before timing: the clock rate, the caches and the branch predictors are then
  // those of a module already running. They also tell how many calls fill a round.
  double warmUpSeconds = 0.01;
  int rounds = 9;
  double roundSeconds = 0.001;
};

struct RoutineTiming {
  int32_t samplesPerCall = 0;
  int64_t callsPerRound = 0;
  // The round least disturbed (on a busy machine the nearest to what the module costs), and the
  // middle one (what a run of the module typically meets).
  double bestNanosecondsPerCall = 0.0;
  double medianNanosecondsPerCall = 0.0;

  double bestNanosecondsPerSample() const { return bestNanosecondsPerCall / samplesPerCall; }
  double medianNanosecondsPerSample() const { return medianNanosecondsPerCall / samplesPerCall; }
};

// Calls host.followedRoutine(object, 0, count), read anew before every call: a routine may switch
// to another (ProcessChanged), and the host follows the switch; a call finding no routine is
// skipped. The host is marked as processing throughout. Nothing when the host has no routine to
// call at the start, or when count is below 1.
std::optional<RoutineTiming> timeFollowedRoutine(AnsweringHost& host, void* object, int32_t count,
                                                 const TimingPlan& plan);
