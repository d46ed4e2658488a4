/*
 * Measures the nanoseconds per call of a host's process routine, then reduces the rounds to a best
 * and a median. timeAlternatingRoutine does all the timing, and timing a single routine is its
 * case with one side that has no set-up. Each side gets one sample in every round, which is what
 * lets slowdownAgainst pair two timings by index.
 */
#include "host_kit/routine_timing.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point started) {
  return std::chrono::duration<double>(Clock::now() - started).count();
}

// Takes a copy, since sorting in place would lose the round order that pairing needs. The list
// must not be empty; of an even number it takes the upper middle, the third of four.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void callFollowed(AnsweringHost& host, void* object, int32_t count, int64_t calls) {
  for (int64_t c = 0; c < calls; ++c)
    if (const ProcessRoutine routine = host.followedRoutine) routine(object, 0, count);
}

// Batches that double while they are short, so that reading the clock costs next to nothing.
// Gives how many calls fill a round.
int64_t warmUp(AnsweringHost& host, void* object, int32_t count, const TimingPlan& plan) {
  const auto started = Clock::now();
  int64_t calls = 0, batch = 1;
  double seconds = 0.0;
  do {
    callFollowed(host, object, count, batch);
    calls += batch;
    seconds = secondsSince(started);
    // Doubling stops once a sixteenth of the warm-up has passed, which limits how far the last
    // batch can overrun it.
    if (seconds < plan.warmUpSeconds / 16) batch *= 2;
  } while (seconds < plan.warmUpSeconds);
  // If 20000 calls took 0.01 s, a round of 0.001 s gets 20000 * 0.001 / 0.01 = 2000. A call longer
  // than a round still gets 1, and the 1e-9 floor prevents a division by zero.
  return std::max<int64_t>(1, std::llround(static_cast<double>(calls) * plan.roundSeconds / std::max(seconds, 1e-9)));
}

}  // namespace

std::optional<std::vector<RoutineTiming>> timeAlternatingRoutine(AnsweringHost& host, void* object, int32_t count,
                                                                 const TimingPlan& plan,
                                                                 const std::vector<std::function<void()>>& sides) {
  if (host.followedRoutine == nullptr || count < 1 || sides.empty()) return std::nullopt;
  // At least one round, because the minimum and the median below need an element.
  const size_t rounds = static_cast<size_t>(std::max(plan.rounds, 1));
  // Reserved before timing: no allocation between rounds.
  std::vector<RoutineTiming> timings(sides.size());
  for (RoutineTiming& timing : timings) {
    timing.samplesPerCall = count;
    timing.roundNanosecondsPerCall.reserve(rounds);
  }
  host.processing = true;
  for (size_t side = 0; side < sides.size(); ++side) {
    if (sides[side]) sides[side]();
    timings[side].callsPerRound = warmUp(host, object, count, plan);
  }
  size_t current = sides.size() - 1;  // the side warmed up last
  for (size_t round = 0; round < rounds; ++round) {
    for (size_t step = 0; step < sides.size(); ++step) {
      const size_t side = round % 2 == 0 ? step : sides.size() - 1 - step;
      RoutineTiming& timing = timings[side];
      // Set-up runs before the clock is read, so it is not timed. Two sides go 0, 1, 1, 0, 0, 1,
      // and a side that follows itself is already in place and is not set up again.
      if (side != current && sides[side]) sides[side]();
      current = side;
      const auto started = Clock::now();
      callFollowed(host, object, count, timing.callsPerRound);
      timing.roundNanosecondsPerCall.push_back(secondsSince(started) * 1e9 / static_cast<double>(timing.callsPerRound));
    }
  }
  host.processing = false;

  for (RoutineTiming& timing : timings) {
    const auto& perCall = timing.roundNanosecondsPerCall;
    timing.bestNanosecondsPerCall = *std::min_element(perCall.begin(), perCall.end());
    timing.medianNanosecondsPerCall = median(perCall);
  }
  return timings;
}

std::optional<RoutineTiming> timeFollowedRoutine(AnsweringHost& host, void* object, int32_t count,
                                                 const TimingPlan& plan) {
  auto timings = timeAlternatingRoutine(host, object, count, plan, {std::function<void()>()});
  if (!timings) return std::nullopt;
  return std::move(timings->front());
}

Slowdown slowdownAgainst(const RoutineTiming& timing, const RoutineTiming& reference) {
  Slowdown slowdown;
  if (reference.bestNanosecondsPerCall > 0) slowdown.ofBestRounds = timing.bestNanosecondsPerCall / reference.bestNanosecondsPerCall;
  std::vector<double> ratios;
  // Timings of unequal length are compared over the shorter one, and the default of 1 stands if no
  // pair is usable.
  const size_t pairs = std::min(timing.roundNanosecondsPerCall.size(), reference.roundNanosecondsPerCall.size());
  for (size_t i = 0; i < pairs; ++i)
    if (reference.roundNanosecondsPerCall[i] > 0)
      ratios.push_back(timing.roundNanosecondsPerCall[i] / reference.roundNanosecondsPerCall[i]);
  if (!ratios.empty()) slowdown.ofPairedRounds = median(std::move(ratios));
  return slowdown;
}
