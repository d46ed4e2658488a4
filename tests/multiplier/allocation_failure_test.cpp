// Every allocation along makeModule and Open fails once, in turn: the module never crashes or
// leaks, and each failure gives its documented result. The module's code is linked into this
// executable so that the replaced allocation functions are the ones it calls on every
// platform (a loaded library resolves its own on Windows).
#include <gtest/gtest.h>

#include "host_interface/pin_description.h"
#include "multiplier/module_entry.h"
#include "tests/support/failing_allocator.h"
#include "tests/support/recording_host.h"

namespace {

// Which allocation failed, in the order makeModule and Open ask for them.
enum class Failed { moduleObject = 1, pinRecords = 2, inputTable = 3, nothing };

struct Instance {
  explicit Instance(int32_t pinCount) {
    host.pinCount = pinCount;
    // The host does its own allocating before the module's are counted.
    for (int32_t position = 0; position < pinCount; ++position) host.fillBuffer(position, 0.5f);
    host.requests.reserve(256);
  }
  intptr_t send(DispatchOpcode opcode, int32_t value = 0, void* ptr = nullptr) {
    return block->dispatch(block, static_cast<int32_t>(opcode), 0, value, ptr, 0.0f);
  }
  void make() { block = makeModule(0, ModuleKindAudio, RecordingHost::callback, host.handle()); }
  void nameOutput() {
    PinDescription output{};
    send(DispatchOpcode::DescribePin, 0, &output);
    *static_cast<float**>(output.variable) = host.buffer(0);
  }
  void sendStatus(intptr_t pin, int32_t status) {
    HostEvent event{0, static_cast<int32_t>(EventType::PinStatusChange), status, 0, pin};
    block->event(block->object, &event);
  }
  float processed() {
    host.fillBuffer(0, -9.0f);
    block->process(block->object, 0, RecordingHost::bufferSamples);
    return host.buffer(0)[RecordingHost::bufferSamples - 1];
  }
  RecordingHost host;
  InterfaceBlock* block = nullptr;
};

// The documented result of each failure, checked through what the instance answers next.
void expectDocumentedResult(Instance& instance, Failed failed, int32_t pinCount) {
  const float product = pinCount == 1 ? 0.1f : pinCount == 2 ? 0.5f : 2.5f;
  switch (failed) {
    case Failed::moduleObject:
      FAIL() << "an instance exists";
      return;
    case Failed::pinRecords:
      // No pin records: no inputs, and every event names no record.
      EXPECT_EQ(instance.host.countOf(HostOpcode::GetPinBuffer), 0);
      EXPECT_EQ(instance.processed(), 0.1f);
      instance.host.clear();
      instance.sendStatus(1, StreamStatusVarying);
      EXPECT_TRUE(instance.host.requests.empty());
      return;
    case Failed::inputTable: {
      // As with no inputs connected: 0.1, reported constant, winding down.
      EXPECT_EQ(instance.processed(), 0.1f);
      instance.host.clear();
      instance.sendStatus(1, StreamStatusVarying);
      ASSERT_EQ(instance.host.countOf(HostOpcode::SetPinStatus), 1);
      EXPECT_EQ(instance.host.requestsOf(HostOpcode::SetPinStatus)[0].value, StreamStatusChangedOnce);
      instance.processed();
      EXPECT_EQ(instance.host.countOf(HostOpcode::RequestIdle), 1);
      return;
    }
    case Failed::nothing:
      EXPECT_EQ(instance.processed(), product);
      return;
  }
}

TEST(AllocationFailure, EveryAllocationAlongMakeModuleAndOpen) {
  struct Case { int32_t pinCount; bool reopen; long allocations; };
  // One pin has no inputs and so no input table. `reopen` fails the allocations of a second
  // Open, after a first one that succeeded.
  for (const Case& c : {Case{1, false, 2}, Case{2, false, 3}, Case{3, false, 3}, Case{3, true, 2}}) {
    for (long n = 1;; ++n) {
      SCOPED_TRACE(testing::Message() << c.pinCount << " pins, " << (c.reopen ? "second Open, " : "")
                                      << "allocation " << n);
      const long liveBefore = failing_allocator::liveAllocations();
      long asked = 0;
      Failed failed;
      {
        Instance instance(c.pinCount);
        if (c.reopen) {
          instance.make();
          instance.send(DispatchOpcode::Open);
          instance.host.clear();
        }
        failing_allocator::failAllocation(n);
        if (!c.reopen) instance.make();
        if (instance.block != nullptr) instance.send(DispatchOpcode::Open);
        asked = failing_allocator::disarm();
        failed = n > asked ? Failed::nothing : static_cast<Failed>(n + (c.reopen ? 1 : 0));

        if (failed == Failed::moduleObject) {
          EXPECT_EQ(instance.block, nullptr) << "makeModule answers null";
        } else {
          ASSERT_NE(instance.block, nullptr);
          instance.nameOutput();
          expectDocumentedResult(instance, failed, c.pinCount);
          EXPECT_EQ(instance.send(DispatchOpcode::Close), 1);
        }
      }
      EXPECT_EQ(failing_allocator::liveAllocations(), liveBefore) << "leaked";
      if (failed == Failed::nothing) {
        EXPECT_EQ(asked, c.allocations) << "a new allocation needs its documented failure";
        break;
      }
    }
  }
}

}  // namespace
