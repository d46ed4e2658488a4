// Switching the process routine, and what the host hears of it.
#include <gtest/gtest.h>

#include "host_kit/buffered_instance.h"
#include "tests/support/test_module.h"

namespace {

extern "C" void TANVELLE_CDECL otherRoutine(void*, int32_t, int32_t) noexcept {}

// The host reads block.process when it hears ProcessChanged (followedRoutine), so what it
// follows is what the block held at that moment.
struct ProcessRoutineTest : ::testing::Test {
  BufferedHost host;
  TestModule module{BufferedHost::callback, host.handle()};
};

TEST_F(ProcessRoutineTest, RepeatingTheInstalledRoutineSendsNothing) {
  module.setProcessRoutine(processNothing, 0, 0, 0);
  EXPECT_EQ(host.countOf(HostOpcode::ProcessChanged), 0);
}

TEST_F(ProcessRoutineTest, ANewRoutineIsInWithItsExtrasBeforeTheHostHearsOfIt) {
  module.setProcessRoutine(otherRoutine, 0, 0, 0);
  EXPECT_EQ(host.countOf(HostOpcode::ProcessChanged), 1);
  EXPECT_EQ(host.followedRoutine, otherRoutine);
  EXPECT_EQ(module.interfaceBlock()->process, otherRoutine);

  module.setProcessRoutine(otherRoutine, 1, 2, 3);  // same routine, new extras
  EXPECT_EQ(host.countOf(HostOpcode::ProcessChanged), 2);
  EXPECT_EQ(module.slot().extra0, 1);
  EXPECT_EQ(module.slot().extra2, 3);
  module.setProcessRoutine(otherRoutine, 1, 2, 3);
  EXPECT_EQ(host.countOf(HostOpcode::ProcessChanged), 2);
  EXPECT_FALSE(host.sawNonZeroOpt());
}

TEST(NoHostCallback, EveryRequestAnswersZeroAndTheRoutineStillSwitches) {
  TestModule module{nullptr, nullptr};
  for (HostOpcode opcode : {HostOpcode::GetPinCount, HostOpcode::GetSampleClock,
                            HostOpcode::GetPinBuffer, HostOpcode::RequestIdle})
    EXPECT_EQ(module.callHost(opcode, 1), 0);
  module.setProcessRoutine(otherRoutine, 0, 0, 0);
  EXPECT_EQ(module.interfaceBlock()->process, otherRoutine);
  module.send(DispatchOpcode::Open);
  EXPECT_EQ(module.pinRecords(), nullptr);
}

}  // namespace
