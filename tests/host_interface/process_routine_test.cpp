// Switching the process routine, and what the host hears of it.
#include <gtest/gtest.h>

#include "host_kit/buffered_instance.h"
#include "tests/support/test_module.h"

namespace {

extern "C" void TANVELLE_CDECL otherRoutine(void*, int32_t, int32_t) noexcept {}

// Remembers what block.process held when the host heard ProcessChanged.
ProcessRoutine processSeenAtChange = nullptr;
intptr_t TANVELLE_CDECL watchingCallback(InterfaceBlock* block, int32_t opcode, int32_t index,
                                         int32_t value, void* ptr, float opt) {
  if (opcode == numberOf(HostOpcode::ProcessChanged)) processSeenAtChange = block->process;
  return BufferedHost::callback(block, opcode, index, value, ptr, opt);
}

struct ProcessRoutineTest : ::testing::Test {
  BufferedHost host;
  TestModule module{watchingCallback, host.handle()};
};

TEST_F(ProcessRoutineTest, RepeatingTheInstalledRoutineSendsNothing) {
  module.setProcessRoutine(processNothing, 0, 0, 0);
  EXPECT_EQ(host.countOf(HostOpcode::ProcessChanged), 0);
}

TEST_F(ProcessRoutineTest, ANewRoutineIsInWithItsExtrasBeforeTheHostHearsOfIt) {
  module.setProcessRoutine(otherRoutine, 0, 0, 0);
  EXPECT_EQ(host.countOf(HostOpcode::ProcessChanged), 1);
  EXPECT_EQ(processSeenAtChange, otherRoutine);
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
