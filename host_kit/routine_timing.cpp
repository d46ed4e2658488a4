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

}  // namespace

std::optional<RoutineTiming> timeFollowedRoutine(AnsweringHost& host, void* object, int32_t count,
                                                 const TimingPlan& plan) {
  if (host.followedRoutine == nullptr || count < 1) return std::nullopt;
  const auto calls = [&](int64_t n) {
    for (int64_t c = 0; c < n; ++c)
      if (const ProcessRoutine routine = host.followedRoutine) routine(object, 0, count);
  };
  // Reserved before timing: no allocation between rounds.
  std::vector<double> roundSeconds;
  roundSeconds.reserve(static_cast<size_t>(std::max(plan.rounds, 1)));
  host.processing = true;
  // Batches that double while they are short, so that reading the clock costs next to nothing.
  const auto warmUpStarted = Clock::now();
  int64_t warmUpCalls = 0, batch = 1;
  double warmedSeconds = 0.0;
  do {
    calls(batch);
    warmUpCalls += batch;
    warmedSeconds = secondsSince(warmUpStarted);
    if (warmedSeconds < plan.warmUpSeconds / 16) batch *= 2;
  } while (warmedSeconds < plan.warmUpSeconds);
  const int64_t callsPerRound = std::max<int64_t>(
      1, std::llround(static_cast<double>(warmUpCalls) * plan.roundSeconds / std::max(warmedSeconds, 1e-9)));
  for (int round = 0; round < std::max(plan.rounds, 1); ++round) {
    const auto started = Clock::now();
    calls(callsPerRound);
    roundSeconds.push_back(secondsSince(started));
  }
  host.processing = false;

  std::sort(roundSeconds.begin(), roundSeconds.end());
  const auto nanosecondsPerCall = [&](double seconds) { return seconds * 1e9 / static_cast<double>(callsPerRound); };
  RoutineTiming timing;
  timing.samplesPerCall = count;
  timing.callsPerRound = callsPerRound;
  timing.bestNanosecondsPerCall = nanosecondsPerCall(roundSeconds.front());
  timing.medianNanosecondsPerCall = nanosecondsPerCall(roundSeconds[roundSeconds.size() / 2]);
  return timing;
}
