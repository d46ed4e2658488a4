// Times the process routine a host follows, called over [0, count) in a loop with nothing around
// it: no buffers refilled or checked, no allocation counted, so that what is timed is the module
// alone, as a host that only calls it sees it. One routine for every timing here, so that
// `modhost bench` and the validator's performance checks measure a figure the same way.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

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
  // Every round in the order timed, so that rounds timed side by side with another timing's
  // (timeAlternatingRoutine) can be paired with them.
  std::vector<double> roundNanosecondsPerCall;

  double bestNanosecondsPerSample() const { return bestNanosecondsPerCall / samplesPerCall; }
  double medianNanosecondsPerSample() const { return medianNanosecondsPerCall / samplesPerCall; }
};

// Calls host.followedRoutine(object, 0, count), read anew before every call: a routine may switch
// to another (ProcessChanged), and the host follows the switch; a call finding no routine is
// skipped. The host is marked as processing throughout. Nothing when the host has no routine to
// call at the start, or when count is below 1.
std::optional<RoutineTiming> timeFollowedRoutine(AnsweringHost& host, void* object, int32_t count,
                                                 const TimingPlan& plan);

// Times the routine as timeFollowedRoutine does, under several conditions at once, one timing
// for each of `sides` (which sets its condition up: fills the inputs, say). The rounds of the
// sides alternate, in an order reversed every time round, so that whatever slows the machine for
// a while (another process, a clock still rising) falls on every side alike instead of on
// whichever was timed then. Each side warms up and sizes its rounds on its own, so a side a
// thousand times slower still takes a round's time, not a thousand. Nothing when
// timeFollowedRoutine would give nothing, or when no side is given.
std::optional<std::vector<RoutineTiming>> timeAlternatingRoutine(AnsweringHost& host, void* object, int32_t count,
                                                                 const TimingPlan& plan,
                                                                 const std::vector<std::function<void()>>& sides);

// How many times as long as `reference` a timing took, two ways that a disturbed round moves
// little: the best round of each, and the middle of the ratios of rounds timed side by side
// (round i of one with round i of the other). 1 when the reference took no time.
struct Slowdown {
  double ofBestRounds = 1.0;
  double ofPairedRounds = 1.0;
  // The lower: a disturbance that inflates one way seldom inflates the other, while a module
  // that is slower is slower both ways.
  double agreed() const { return ofBestRounds < ofPairedRounds ? ofBestRounds : ofPairedRounds; }
};
Slowdown slowdownAgainst(const RoutineTiming& timing, const RoutineTiming& reference);
