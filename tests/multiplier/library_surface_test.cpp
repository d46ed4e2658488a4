// The library's exports, the block and the pins, seen through the C surface of the built
// library only.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/loaded_module.h"

namespace {

// Calls the exported getModuleProperties and makeModule directly, then drives instances through
// their block's dispatch and process. LoadedInstance pairs an instance with a host that logs its
// requests, so a test can check what the module answers, what it writes into the host's buffers
// and what it asks the host for. Inputs are filled before open, and samples are read back after
// process. Memory is often filled with a known pattern first, so that a stray write shows.
TEST(LibrarySurface, PropertiesOfIndexZero) {
  ModuleProperties properties{};
  properties.reserved12 = 0x1111;
  properties.reserved16 = 0x2222;
  EXPECT_EQ(libraryUnderTest().getModuleProperties(0, &properties), 1);
  EXPECT_STREQ(properties.label, "zb:Tanvelle");
  EXPECT_STREQ(properties.identifier, "zb:Tanvelle");
  EXPECT_STREQ(properties.description, "Zimbrovak Tanvelle v1.2");
  EXPECT_EQ(properties.interfaceVersion, 2230);
  EXPECT_EQ(properties.reserved12, 0x1111u);
  EXPECT_EQ(properties.reserved16, 0x2222u);
}

// The record is filled with a pattern and compared whole with a copy in which only the version
// differs, so a write to another field fails even though the call answers 0.
TEST(LibrarySurface, OtherIndexesWriteOnlyTheInterfaceVersion) {
  for (int32_t index : {3, 1, -1, INT32_MAX}) {
    ModuleProperties properties;
    std::memset(&properties, 0xA5, sizeof properties);
    ModuleProperties expected = properties;
    expected.interfaceVersion = 2230;
    EXPECT_EQ(libraryUnderTest().getModuleProperties(index, &properties), 0);
    EXPECT_EQ(std::memcmp(&properties, &expected, sizeof properties), 0) << index;
  }
  // A valid index does not help when there is no record to fill: the answer is 0, as for an index
  // that is refused.
  EXPECT_EQ(libraryUnderTest().getModuleProperties(0, nullptr), 0);
}

TEST(LibrarySurface, MakeModuleRefusesOtherIndexesAndKinds) {
  BufferedHost host;
  struct Case { int32_t index, kind; };
  // Each pair has just one wrong argument, either index 0 with a kind other than 1 or kind 1 with
  // an index other than 0, so both must be checked.
  for (const Case& c : {Case{0, 2}, Case{1, 1}, Case{-1, 1}, Case{0, 0}, Case{0, -1}})
    EXPECT_EQ(libraryUnderTest().makeModule(c.index, c.kind, BufferedHost::callback, &host), nullptr)
        << c.index << " " << c.kind;
  // A refusal comes before the host is asked anything.
  EXPECT_TRUE(host.requests().empty());
}

TEST(LibrarySurface, NewBlockAndItsDoNothingRoutine) {
  LoadedInstance instance(3);
  const InterfaceBlock* block = instance.block;
  EXPECT_EQ(block->magic, 0x5345504Cu);
  EXPECT_EQ(block->version, 1);
  EXPECT_EQ(block->hostHandle, instance.host.handle());
  EXPECT_NE(block->object, nullptr);
  EXPECT_EQ(block->reserved16, 0u);
  for (uint32_t word : block->reserved32) EXPECT_EQ(word, 0u);
  // The output starts at 7 so that even a routine writing silence would be noticed.
  instance.host.fillBuffer(0, 7.0f);
  instance.process(0, 16);
  EXPECT_EQ(instance.output()[0], 7.0f) << "nothing is written before Open";
  EXPECT_TRUE(instance.host.requests().empty());
}

TEST(LibrarySurface, PinDescriptions) {
  LoadedInstance instance(3, false);
  PinDescription output;
  std::memset(&output, 0xCC, sizeof output);
  // The untouched pattern, kept as the reference for the fields that DescribePin must leave alone
  // in all three parts of this test.
  const PinDescription before = output;
  ASSERT_EQ(instance.send(DispatchOpcode::DescribePin, 0, 0, &output), 1);
  EXPECT_NE(output.variable, nullptr);
  EXPECT_EQ(output.direction, 1);
  EXPECT_EQ(output.dataType, 5);
  EXPECT_STREQ(output.name, "Output");
  EXPECT_EQ(output.flags, before.flags);
  EXPECT_EQ(output.defaultValue, before.defaultValue);
  EXPECT_EQ(output.reserved20, before.reserved20);

  PinDescription input;
  std::memset(&input, 0xCC, sizeof input);
  ASSERT_EQ(instance.send(DispatchOpcode::DescribePin, 1, 0, &input), 1);
  EXPECT_EQ(input.variable, before.variable) << "the Input leaves the variable as it was";
  EXPECT_EQ(input.direction, 0);
  EXPECT_EQ(input.dataType, 5);
  EXPECT_STREQ(input.name, "Input");
  EXPECT_STREQ(input.defaultValue, "0");
  EXPECT_EQ(input.flags, 0x48);
  EXPECT_EQ(input.reserved28, before.reserved28);

  PinDescription none;
  std::memset(&none, 0xCC, sizeof none);
  // Index 2 is refused although the host has three pins: the module describes only Output and
  // Input, however many pins the host has.
  for (int32_t index : {2, -1, 100}) {
    EXPECT_EQ(instance.send(DispatchOpcode::DescribePin, index, 0, &none), 0);
    EXPECT_EQ(std::memcmp(&none, &before, sizeof none), 0);
  }
}

TEST(LibrarySurface, OpenAsksInOrderAndNeverForTheOutputBuffer) {
  LoadedInstance instance(3);
  instance.open();
  // The whole log is compared, so an added, dropped or reordered request fails. The pin count is
  // asked for twice, before and after the input buffers, and position 0 is absent from the buffer
  // requests.
  const std::vector<HostRequest> expected = {
      {HostOpcode::ProcessChanged, 0, 0, 0}, {HostOpcode::GetPinCount, 0, 0, 0},
      {HostOpcode::GetPinBuffer, 1, 0, 0},   {HostOpcode::GetPinBuffer, 2, 0, 0},
      {HostOpcode::GetPinCount, 0, 0, 0}};
  EXPECT_EQ(instance.host.requests(), expected);
  EXPECT_FALSE(instance.host.sawNonZeroOpt());
}

// The inputs are the buffers of positions 1 onwards. The host may answer the second pin count
// differently from the first: the input table takes only records that exist.
TEST(LibrarySurface, WhichBuffersAreTheInputs) {
  struct Case {
    const char* name;
    int32_t pinCount;
    std::deque<intptr_t> pinCountAnswers;  // before `pinCount` is answered
    std::vector<float> inputFills;         // for positions 1 onwards
    std::vector<int32_t> buffersAskedFor;  // the positions of the GetPinBuffer requests, in order
    float output;
  };
  // The expected output is the product of the inputs times ten for each input after the first: 0.5
  // * 0.5 * 10 = 2.5 for two, the input itself for one, and 0.1 for none. With answers {3, 7} the
  // first count limits the inputs to two; with {4, 2} three buffers are asked for, but the second
  // count leaves one input.
  const std::vector<Case> cases = {
      {"three inputs, positions one onwards", 4, {}, {0.5f, 0.2f, 0.3f}, {1, 2, 3},
       static_cast<float>(0.5 * double{0.2f} * double{0.3f} * 100.0)},
      {"one pin: no inputs and the empty product", 1, {}, {}, {}, 0.1f},
      {"a larger second count: two inputs, not six", 3, {3, 7}, {0.5f, 0.5f}, {1, 2}, 2.5f},
      {"a smaller second count: one input, copied", 4, {4, 2}, {0.25f}, {1, 2, 3}, 0.25f},
  };
  constexpr int32_t samples = 8;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedInstance instance(c.pinCount);
    // Set before open, which is what asks for the counts. The fills go one position further on,
    // since position 0 is the output.
    instance.host.pinCountAnswers = c.pinCountAnswers;
    for (size_t i = 0; i < c.inputFills.size(); ++i)
      instance.host.fillBuffer(static_cast<int32_t>(i) + 1, c.inputFills[i]);
    instance.open();
    std::vector<int32_t> buffersAskedFor;
    for (const HostRequest& request : instance.host.requestsOf(HostOpcode::GetPinBuffer))
      buffersAskedFor.push_back(request.index);
    EXPECT_EQ(buffersAskedFor, c.buffersAskedFor);
    instance.process(0, samples);
    for (int k = 0; k < samples; ++k) EXPECT_EQ(instance.output()[k], c.output) << "sample " << k;
  }
}

TEST(LibrarySurface, ProcessInfoAcrossTwoInstances) {
  LoadedInstance first(3), second(3);
  first.open();
  second.open();
  auto* info = reinterpret_cast<ProcessInfo*>(first.send(DispatchOpcode::GetProcessInfo));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->version, 1);
  EXPECT_EQ(info->length, 16);
  // Saved before the second instance is asked, because both get the same ProcessInfo and the later
  // request points its slot elsewhere. A host must read the slot before asking another instance.
  const void* firstSlot = info->slot;
  EXPECT_EQ(static_cast<ProcessSlot*>(info->slot)->routine, first.block->process);
  EXPECT_EQ(reinterpret_cast<ProcessInfo*>(second.send(DispatchOpcode::GetProcessInfo)), info);
  EXPECT_NE(info->slot, firstSlot);
  EXPECT_EQ(static_cast<ProcessSlot*>(info->slot)->routine, second.block->process);
}

TEST(LibrarySurface, UnknownOpcodesAndCloseAnswerAsDocumented) {
  LoadedInstance instance(3);
  instance.open();
  // Drops the requests made by open, so that the empty log below speaks for the unknown opcodes
  // alone.
  instance.host.clearLog();
  for (int32_t opcode : {4, 5, 7, 9, 10, 11, 14, -1, 1000})
    EXPECT_EQ(instance.block->dispatch(instance.block, opcode, 1, 1, nullptr, 1.0f), 0) << opcode;
  EXPECT_TRUE(instance.host.requests().empty());
  EXPECT_EQ(instance.send(DispatchOpcode::Close), 1);
}

TEST(LibrarySurface, ProcessingWritesOnlyTheRequestedSlice) {
  LoadedInstance instance(3);
  instance.host.fillBuffer(1, 0.5f);
  instance.host.fillBuffer(2, 0.5f);
  instance.host.fillBuffer(0, -9.0f);
  instance.open();
  // Start 5 and count 7 cover samples 5 to 11; the -9 on either side shows that nothing spills
  // over.
  instance.process(5, 7);
  for (int k = 0; k < 20; ++k)
    EXPECT_EQ(instance.output()[k], (k >= 5 && k < 12) ? 2.5f : -9.0f) << k;
  instance.process(-1, 4);   // a negative start writes nothing
  // This call and the next start at sample 3, the one checked below, so a loop that wrote once
  // before testing its count would be caught.
  instance.process(3, 0);
  instance.process(3, -2);
  EXPECT_EQ(instance.output()[3], -9.0f);
}

}  // namespace
