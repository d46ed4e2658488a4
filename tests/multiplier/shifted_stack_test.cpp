// Every entry the host calls works with the stack off 16-byte alignment by 4, 8 and 12 bytes,
// and gives the same output as with an aligned stack.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/loaded_module.h"
#include "host_kit/shifted_stack_call.h"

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
};

TEST_P(ShiftedStackTest, TheShiftIsReal) {
  EXPECT_EQ((call(reinterpret_cast<const void*>(&stackPointerAtCall), {}) + GetParam()) % 16, 0);
}

TEST_P(ShiftedStackTest, EveryEntryGivesTheAlignedResult) {
  ModuleLibrary& library = libraryUnderTest();
  BufferedHost host;
  host.pinCount = 4;
  host.fillBuffer(1, 0.5f);
  host.fillBuffer(2, 0.25f);
  for (int k = 0; k < BufferedHost::bufferSamples; ++k) host.buffer(3)[k] = 0.001f * k;

  ModuleProperties properties{};
  EXPECT_EQ(call(reinterpret_cast<const void*>(library.getModuleProperties),
                 {argumentWord(0), argumentWord(&properties)}), 1);
  EXPECT_STREQ(properties.label, "zb:Tanvelle");

  // Every call from here on, makeModule included, is made with the shifted stack; only the
  // descriptions taken at creation were asked with an aligned one.
  ModuleInstance instance(library.makeModule, host, InstanceOptions{.stackShiftBytes = GetParam()});
  ASSERT_TRUE(instance.created());
  for (size_t index = 0; index < instance.descriptions().size(); ++index) {
    PinDescription shifted{};
    EXPECT_EQ(instance.dispatch(DispatchOpcode::DescribePin, static_cast<int32_t>(index), 0, &shifted), 1);
    EXPECT_EQ(std::memcmp(&shifted, &instance.descriptions()[index].record, sizeof shifted), 0) << index;
  }
  instance.nameBuffers(layOutPinsForCount(instance.descriptions(), host.pinCount),
                       [&](int32_t position) { return host.buffer(position); });
  instance.open(48000.0f, 512);
  instance.process(3, 509);
  instance.sendStatus(3, numberOf(StreamStatus::Varying));
  EXPECT_EQ(host.requestsOf(HostOpcode::SetPinStatus).back().value, 2);
  instance.process(0, 3);

  for (int k = 0; k < 512; ++k) {
    const float expected = static_cast<float>(0.5 * 0.25 * static_cast<double>(0.001f * k) * 100.0);
    ASSERT_EQ(host.buffer(0)[k], expected) << k;
  }
  EXPECT_EQ(instance.close(), 1);
}

INSTANTIATE_TEST_SUITE_P(Shifts, ShiftedStackTest, ::testing::Values(0, 4, 8, 12));

}  // namespace
