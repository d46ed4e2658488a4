#include "validator/routine_timing.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point started) {
  return std::chrono::duration<double>(Clock::now() - started).count();
}

}  // namespace

double bestNanosecondsPerSample(HarnessInstance& instance, int32_t count, const TimingPlan& plan) {
  if (instance.block == nullptr || instance.host.followedRoutine == nullptr) return -1.0;
  void* const object = instance.block->object;
  // Read at every call: a routine may switch to another, and the host follows the switch.
  const auto calls = [&](int64_t n) {
    for (int64_t c = 0; c < n; ++c)
      if (const ProcessRoutine routine = instance.host.followedRoutine) routine(object, 0, count);
  };
  instance.host.processing = true;
  // Batches that double while they are short, so that reading the clock costs next to nothing.
  const auto warmUpStarted = Clock::now();
  int64_t warmUpCalls = 0, batch = 1;
  double warmedSeconds = 0.0;
  while (warmedSeconds < plan.warmUpSeconds) {
    calls(batch);
    warmUpCalls += batch;
    warmedSeconds = secondsSince(warmUpStarted);
    if (warmedSeconds < plan.warmUpSeconds / 16) batch *= 2;
  }
  const auto callsPerRound =
      std::max<int64_t>(1, std::llround(static_cast<double>(warmUpCalls) * plan.roundSeconds / warmedSeconds));
  double best = std::numeric_limits<double>::infinity();
  for (int round = 0; round < plan.rounds; ++round) {
    const auto started = Clock::now();
    calls(callsPerRound);
    best = std::min(best, secondsSince(started));
  }
  instance.host.processing = false;
  return best * 1e9 / (static_cast<double>(callsPerRound) * count);
}
