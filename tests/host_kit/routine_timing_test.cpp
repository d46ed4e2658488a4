// The timing loop behind modhost bench and the validator's performance checks: what it calls and
// what it reports, never how fast anything is.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "host_kit/routine_timing.h"

namespace {

// Short enough to keep the test quick; the figures are never looked at as speeds.
constexpr TimingPlan quickPlan{0.002, 5, 0.0005};
constexpr int32_t samplesPerCall = 7;

// A module seen only through its block: the first routine hands over to the second on its third
// call, telling the host with ProcessChanged as a module does.
struct SwitchingModule {
  AnsweringHost& host;
  InterfaceBlock block{};
  int64_t firstCalls = 0, secondCalls = 0;
  bool calledOutsideTheRange = false;
  bool calledWithoutProcessing = false;

  explicit SwitchingModule(AnsweringHost& answering) : host(answering) {
    block.hostHandle = host.handle();
    block.object = this;
    block.process = first;
    host.block = &block;
    host.followedRoutine = block.process;
  }
  ~SwitchingModule() { host.block = nullptr; }

  static SwitchingModule& of(void* object) { return *static_cast<SwitchingModule*>(object); }
  void note(int32_t start, int32_t count) {
    calledOutsideTheRange |= start != 0 || count != samplesPerCall;
    calledWithoutProcessing |= !host.processing;
  }
  static void TANVELLE_CDECL first(void* object, int32_t start, int32_t count) noexcept {
    SwitchingModule& module = of(object);
    module.note(start, count);
    if (++module.firstCalls == 3) {
      module.block.process = second;
      AnsweringHost::callback(&module.block, numberOf(HostOpcode::ProcessChanged), 0, 0, nullptr, 0.0f);
    }
  }
  static void TANVELLE_CDECL second(void* object, int32_t start, int32_t count) noexcept {
    SwitchingModule& module = of(object);
    module.note(start, count);
    ++module.secondCalls;
  }
};

TEST(RoutineTiming, FollowsARoutineSwitchedDuringTheCalls) {
  AnsweringHost host(0);
  SwitchingModule module(host);
  const auto timing = timeFollowedRoutine(host, &module, samplesPerCall, quickPlan);
  ASSERT_TRUE(timing.has_value());

  EXPECT_EQ(module.firstCalls, 3);
  // Every timed round ran after the switch, so calls the second routine only.
  EXPECT_GE(module.secondCalls, quickPlan.rounds * timing->callsPerRound);
  EXPECT_FALSE(module.calledOutsideTheRange);
  EXPECT_FALSE(module.calledWithoutProcessing);
  EXPECT_FALSE(host.processing);

  EXPECT_EQ(timing->samplesPerCall, samplesPerCall);
  EXPECT_GT(timing->bestNanosecondsPerCall, 0.0);
  EXPECT_LE(timing->bestNanosecondsPerCall, timing->medianNanosecondsPerCall);
  EXPECT_DOUBLE_EQ(timing->medianNanosecondsPerSample() * samplesPerCall, timing->medianNanosecondsPerCall);
}

TEST(RoutineTiming, NothingToTimeGivesNoFigures) {
  AnsweringHost host(0);
  EXPECT_FALSE(timeFollowedRoutine(host, nullptr, samplesPerCall, quickPlan).has_value());  // no routine

  SwitchingModule module(host);
  EXPECT_FALSE(timeFollowedRoutine(host, &module, 0, quickPlan).has_value());  // no samples
  EXPECT_EQ(module.firstCalls, 0);
}

TEST(RoutineTiming, NoSideToTimeGivesNoFigures) {
  AnsweringHost host(0);
  SwitchingModule module(host);
  EXPECT_FALSE(timeAlternatingRoutine(host, &module, samplesPerCall, quickPlan, {}).has_value());
}

// A module whose calls cost what the side set up last asks, spinning on the clock: the sides'
// figures must each be their own side's, however the rounds interleave.
struct CostlyModule {
  int64_t spinNanoseconds = 0;
  std::vector<int64_t> callsAt;  // by cost
  static void TANVELLE_CDECL process(void* object, int32_t, int32_t) noexcept {
    auto& module = *static_cast<CostlyModule*>(object);
    ++module.callsAt[module.spinNanoseconds == 2000 ? 0 : 1];
    const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(module.spinNanoseconds);
    while (std::chrono::steady_clock::now() < until) {
    }
  }
};

TEST(RoutineTiming, AlternatingSidesAreEachTimedUnderTheirOwnSetup) {
  AnsweringHost host(0);
  host.followedRoutine = CostlyModule::process;
  CostlyModule module;
  module.callsAt.assign(2, 0);
  constexpr TimingPlan plan{0.004, 6, 0.001};
  const auto timings = timeAlternatingRoutine(host, &module, samplesPerCall, plan,
                                              {[&] { module.spinNanoseconds = 2000; },
                                               [&] { module.spinNanoseconds = 20000; }});
  ASSERT_TRUE(timings.has_value());
  ASSERT_EQ(timings->size(), 2u);
  const RoutineTiming &cheap = (*timings)[0], &costly = (*timings)[1];
  for (const RoutineTiming* timing : {&cheap, &costly}) {
    EXPECT_EQ(timing->roundNanosecondsPerCall.size(), static_cast<size_t>(plan.rounds));
    EXPECT_EQ(timing->samplesPerCall, samplesPerCall);
  }
  EXPECT_GE(module.callsAt[0], plan.rounds * cheap.callsPerRound);
  EXPECT_GE(module.callsAt[1], plan.rounds * costly.callsPerRound);
  EXPECT_FALSE(host.processing);
  // How fast either side was is the machine's business, never a test's: only that each side
  // got rounds of its own is asserted.
  EXPECT_GT(cheap.callsPerRound, 0);
  EXPECT_GT(costly.callsPerRound, 0);
}

RoutineTiming timingOfRounds(std::vector<double> rounds) {
  RoutineTiming timing;
  timing.samplesPerCall = 1;
  timing.bestNanosecondsPerCall = *std::min_element(rounds.begin(), rounds.end());
  timing.roundNanosecondsPerCall = std::move(rounds);
  return timing;
}

TEST(RoutineTiming, SlowdownOfRoundsTimedSideBySide) {
  struct Case {
    const char* what;
    std::vector<double> timed, reference;
    double ofBest, ofPairs, agreed;
  };
  const Case cases[] = {
      {"alike", {10, 10, 10}, {10, 10, 10}, 1, 1, 1},
      // One disturbed round of the timed side moves neither the best nor the middle pair.
      {"one disturbed round", {10, 10, 90}, {10, 10, 10}, 1, 1, 1},
      // No undisturbed round of the timed side, but most pairs alike: the lower counts.
      {"every timed round a little disturbed, the pairs mostly not", {12, 20, 20}, {5, 20, 20}, 2.4, 1, 1},
      {"twice as slow", {20, 22, 21}, {10, 11, 10}, 2, 2, 2},
      {"a reference of no time", {10, 10}, {0, 0}, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Slowdown slowdown = slowdownAgainst(timingOfRounds(c.timed), timingOfRounds(c.reference));
    EXPECT_DOUBLE_EQ(slowdown.ofBestRounds, c.ofBest);
    EXPECT_DOUBLE_EQ(slowdown.ofPairedRounds, c.ofPairs);
    EXPECT_DOUBLE_EQ(slowdown.agreed(), c.agreed);
  }
}

}  // namespace
