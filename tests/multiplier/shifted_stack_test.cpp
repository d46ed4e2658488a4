// Every entry the host calls works with the stack off 16-byte alignment by 4, 8 and 12 bytes,
// and gives the same output as with an aligned stack.
#include <gtest/gtest.h>

#include "tests/support/loaded_module.h"
#include "validator/shifted_stack_call.h"

namespace {

// Where the caller's stack pointer stood at the call: the frame address plus the saved frame
// pointer and the return address.
extern "C" __attribute__((noinline)) intptr_t TANVELLE_CDECL stackPointerAtCall() {
  return reinterpret_cast<intptr_t>(__builtin_frame_address(0)) + 8;
}

class ShiftedStackTest : public ::testing::TestWithParam<int32_t> {
 protected:
  intptr_t call(const void* function, std::initializer_list<uint32_t> arguments) {
    return callWithShiftedStack(function, std::data(arguments), static_cast<int32_t>(arguments.size()),
                                GetParam());
  }
  intptr_t dispatch(InterfaceBlock* block, DispatchOpcode opcode, int32_t index, int32_t value,
                    void* ptr, float opt) {
    return call(reinterpret_cast<const void*>(block->dispatch),
                {argumentWord(block), argumentWord(static_cast<int32_t>(opcode)), argumentWord(index),
                 argumentWord(value), argumentWord(ptr), argumentWord(opt)});
  }
};

TEST_P(ShiftedStackTest, TheShiftIsReal) {
  EXPECT_EQ((call(reinterpret_cast<const void*>(&stackPointerAtCall), {}) + GetParam()) % 16, 0);
}

TEST_P(ShiftedStackTest, EveryEntryGivesTheAlignedResult) {
  ModuleLibrary& library = libraryUnderTest();
  RecordingHost host;
  host.pinCount = 4;
  host.fillBuffer(1, 0.5f);
  host.fillBuffer(2, 0.25f);
  for (int k = 0; k < RecordingHost::bufferSamples; ++k) host.buffer(3)[k] = 0.001f * k;

  ModuleProperties properties{};
  EXPECT_EQ(call(reinterpret_cast<const void*>(library.getModuleProperties),
                 {argumentWord(0), argumentWord(&properties)}), 1);
  EXPECT_STREQ(properties.label, "zb:Tanvelle");

  auto* block = reinterpret_cast<InterfaceBlock*>(
      call(reinterpret_cast<const void*>(library.makeModule),
           {argumentWord(0), argumentWord(1), argumentWord(reinterpret_cast<void*>(&RecordingHost::callback)),
            argumentWord(host.handle())}));
  ASSERT_NE(block, nullptr);
  PinDescription output{};
  EXPECT_EQ(dispatch(block, DispatchOpcode::DescribePin, 0, 0, &output, 0.0f), 1);
  *static_cast<float**>(output.variable) = host.buffer(0);
  dispatch(block, DispatchOpcode::SetSampleRate, 0, 0, nullptr, 48000.0f);
  dispatch(block, DispatchOpcode::SetBlockSize, 0, 512, nullptr, 0.0f);
  dispatch(block, DispatchOpcode::Open, 0, 0, nullptr, 0.0f);
  call(reinterpret_cast<const void*>(block->process),
       {argumentWord(block->object), argumentWord(3), argumentWord(509)});

  HostEvent event{0, static_cast<int32_t>(EventType::PinStatusChange), 2, 0, 3};
  call(reinterpret_cast<const void*>(block->event), {argumentWord(block->object), argumentWord(&event)});
  EXPECT_EQ(host.requestsOf(HostOpcode::SetPinStatus).back().value, 2);
  call(reinterpret_cast<const void*>(block->process),
       {argumentWord(block->object), argumentWord(0), argumentWord(3)});

  for (int k = 0; k < 512; ++k) {
    const float expected = static_cast<float>(0.5 * 0.25 * static_cast<double>(0.001f * k) * 100.0);
    ASSERT_EQ(host.buffer(0)[k], expected) << k;
  }
  EXPECT_EQ(dispatch(block, DispatchOpcode::Close, 0, 0, nullptr, 0.0f), 1);
}

INSTANTIATE_TEST_SUITE_P(Shifts, ShiftedStackTest, ::testing::Values(0, 4, 8, 12));

}  // namespace
