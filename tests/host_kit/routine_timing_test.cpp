// The timing loop behind modhost bench and the validator's performance checks: what it calls and
// what it reports, never how fast anything is.
#include <gtest/gtest.h>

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

}  // namespace
