// The block a new instance shows the host, and the base class's answer to every request.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "host_kit/buffered_instance.h"
#include "tests/support/test_module.h"

namespace {

// The module is held by a raw pointer because Close destroys it. The teardown list belongs to the
// fixture, so it can still be read afterwards, and its last entry tells TearDown whether a test
// has already closed the module; a second Close would reach a deleted object.
struct DispatchTest : ::testing::Test {
  BufferedHost host;
  std::vector<std::string> teardown;
  TestModule* module = new TestModule(BufferedHost::callback, host.handle(), &teardown);
  bool destroyed() const { return !teardown.empty() && teardown.back() == "destroyed"; }
  void TearDown() override {
    if (!destroyed()) module->send(DispatchOpcode::Close);
  }
};

TEST_F(DispatchTest, NewBlockHoldsTheContractFieldsAndZeroesEverythingElse) {
  const InterfaceBlock* block = module->interfaceBlock();
  EXPECT_EQ(block->magic, 0x5345504Cu);
  // In little-endian memory the low byte comes first, so 0x5345504C is stored as 4C 50 45 53, the
  // letters LPES.
  EXPECT_EQ(std::memcmp(&block->magic, "LPES", 4), 0);
  EXPECT_EQ(block->version, 1);
  EXPECT_EQ(block->hostHandle, host.handle());
  // The cast compares with the address of the SEModule_base part, which need not equal the address
  // of the TestModule around it.
  EXPECT_EQ(block->object, static_cast<SEModule_base*>(module));
  EXPECT_NE(block->dispatch, nullptr);
  EXPECT_NE(block->event, nullptr);
  EXPECT_EQ(block->process, processNothing);
  EXPECT_EQ(block->reserved16, 0u);
  for (uint32_t word : block->reserved32) EXPECT_EQ(word, 0u);
  EXPECT_EQ(module->slot().routine, processNothing);
  EXPECT_TRUE(host.requests().empty()) << "construction asks the host nothing";
}

TEST_F(DispatchTest, UnknownOpcodesAnswerZeroAndDoNothing) {
  // Small values are mixed with -1 and both ends of the int32 range, so an opcode used as an index
  // without a range check would show up here.
  for (int32_t opcode : {4, 5, 7, 9, 10, 11, 14, -1, 1000, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(opcode);
    EXPECT_EQ(module->interfaceBlock()->dispatch(module->interfaceBlock(), opcode, 1, 2, &host, 3.0f), 0);
  }
  EXPECT_TRUE(module->calls.empty());
  EXPECT_TRUE(host.requests().empty());
  EXPECT_TRUE(teardown.empty());
}

TEST_F(DispatchTest, CloseRunsCloseThenTheDestructorsBeforeReturningOne) {
  EXPECT_EQ(module->send(DispatchOpcode::Close), 1);
  // The order matters: the close hook has to run while the derived object is still whole.
  EXPECT_EQ(teardown, (std::vector<std::string>{"close", "destroyed"}));
}

TEST_F(DispatchTest, SampleRateAndBlockSizeAreStored) {
  EXPECT_EQ(module->getSampleRate(), 44100.0f);
  EXPECT_EQ(module->getBlockSize(), 1024);
  // The rate travels in the float argument and the block size in the second integer; the two 7s
  // are noise that must not be stored. Both requests answer 0 although they are carried out.
  EXPECT_EQ(module->send(DispatchOpcode::SetSampleRate, 7, 7, nullptr, 96000.0f), 0);
  EXPECT_EQ(module->send(DispatchOpcode::SetBlockSize, 0, 256), 0);
  EXPECT_EQ(module->getSampleRate(), 96000.0f);
  EXPECT_EQ(module->getBlockSize(), 256);
}

TEST_F(DispatchTest, DescribePinAnswersOneOnlyForDescribedPinsAndKeepsTheHostsFields) {
  module->descriptions = {audioPin(numberOf(PinDirection::Output))};
  PinDescription asked{};
  // These marks are set beforehand to show that the module leaves alone the fields its description
  // does not supply.
  asked.reserved20 = 0xAAAA;
  asked.reserved28 = 0xBBBB;
  asked.defaultValue = "host's";
  EXPECT_EQ(module->send(DispatchOpcode::DescribePin, 0, 0, &asked), 1);
  EXPECT_EQ(asked.direction, numberOf(PinDirection::Output));
  EXPECT_EQ(asked.reserved20, 0xAAAAu);
  EXPECT_EQ(asked.reserved28, 0xBBBBu);
  EXPECT_STREQ(asked.defaultValue, "host's");
  // With one description, index 1 is the first past the end.
  EXPECT_EQ(module->send(DispatchOpcode::DescribePin, 1, 0, &asked), 0);
  EXPECT_EQ(module->send(DispatchOpcode::DescribePin, 0, 0, nullptr), 0) << "no record to fill";
}

TEST_F(DispatchTest, HooksReachTheirOperations) {
  struct Case { int32_t index; std::vector<std::string> calls; };
  // Hook8 has a second operation that runs just for indexes above zero, so -3 and 0 log one call
  // and 1 logs two. 70000 does not fit in 16 bits: a narrowed index would be logged as 4464.
  for (const Case& c : {Case{-3, {"onHook8"}}, Case{0, {"onHook8"}},
                        Case{1, {"onHook8", "onHook8Index 1"}},
                        Case{70000, {"onHook8", "onHook8Index 70000"}}}) {
    module->calls.clear();
    EXPECT_EQ(module->send(DispatchOpcode::Hook8, c.index), 0);
    EXPECT_EQ(module->calls, c.calls) << "index " << c.index;
  }
  module->calls.clear();
  EXPECT_EQ(module->send(DispatchOpcode::Hook12, 5, 9, reinterpret_cast<void*>(64)), 0);
  // The index 5 is sent before the value 9, but the operation receives the value first.
  EXPECT_EQ(module->calls, std::vector<std::string>{"onHook12 9 5 64"});
}

TEST_F(DispatchTest, ProcessInfoIsOneSharedRecordNamingTheLastRequester) {
  BufferedHost otherHost;
  auto* other = new TestModule(BufferedHost::callback, otherHost.handle());
  auto* first = reinterpret_cast<ProcessInfo*>(module->send(DispatchOpcode::GetProcessInfo));
  ASSERT_NE(first, nullptr);
  // The first record has to be checked before the other module asks, because that request rewrites
  // the slot in the same memory.
  EXPECT_EQ(first->version, 1);
  EXPECT_EQ(first->length, 16);
  EXPECT_EQ(first->slot, &module->slot());
  EXPECT_EQ(first->reserved, 0);
  auto* second = reinterpret_cast<ProcessInfo*>(other->send(DispatchOpcode::GetProcessInfo));
  EXPECT_EQ(second, first);
  EXPECT_EQ(second->slot, &other->slot());
  other->send(DispatchOpcode::Close);
}

TEST_F(DispatchTest, ADispatchWithoutAValidBlockAnswersZero) {
  // Just the magic is spoiled in this copy, so it alone can cause the refusal. Close is the
  // request because its effect is visible: had it been accepted, the teardown list would not be
  // empty.
  InterfaceBlock forged = *module->interfaceBlock();
  forged.magic = 0;
  EXPECT_EQ(forged.dispatch(&forged, numberOf(DispatchOpcode::Close), 0, 0, nullptr, 0), 0);
  EXPECT_EQ(forged.dispatch(nullptr, numberOf(DispatchOpcode::Close), 0, 0, nullptr, 0), 0);
  EXPECT_TRUE(teardown.empty());
}

}  // namespace
