// Every allocation along makeModule and Open fails once, in turn: the module never crashes or
// leaks, and each failure gives its documented result. The module's code is linked into this
// executable so that the replaced allocation functions are the ones it calls on every
// platform (a loaded library resolves its own on Windows).
#include <gtest/gtest.h>

#include <optional>

#include "host_interface/pin_description.h"
#include "sdk/module_exports.h"
#include "tests/support/failing_allocator.h"
#include "host_kit/buffered_instance.h"

namespace {

// Which allocation failed, in the order makeModule and Open ask for them.
enum class Failed { moduleObject = 1, pinRecords = 2, inputTable = 3, nothing };

struct Instance {
  explicit Instance(int32_t pinCount) {
    host.pinCount = pinCount;
    // The host does its own allocating before the module's are counted.
    for (int32_t position = 0; position < pinCount; ++position) host.fillBuffer(position, 0.5f);
  }
  intptr_t send(DispatchOpcode opcode) { return module->dispatch(opcode); }
  // Nothing but makeModule allocates here: the descriptions are asked for later.
  void make() { module.emplace(makeModule, host, InstanceOptions{.describePins = false}); }
  bool created() const { return module && module->created(); }
  void nameOutput() {
    module->describe();
    module->nameBuffers(layOutPinsForCount(module->descriptions(), host.pinCount),
                        [this](int32_t position) { return host.buffer(position); });
  }
  void sendStatus(intptr_t pin, int32_t status) { module->sendStatus(pin, status); }
  float processed() {
    host.fillBuffer(0, -9.0f);
    module->process(0, BufferedHost::bufferSamples);
    return host.buffer(0)[BufferedHost::bufferSamples - 1];
  }
  BufferedHost host;
  std::optional<ModuleInstance> module;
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
      instance.host.clearLog();
      instance.sendStatus(1, numberOf(StreamStatus::Varying));
      EXPECT_TRUE(instance.host.requests().empty());
      return;
    case Failed::inputTable: {
      // As with no inputs connected: 0.1, reported constant, winding down.
      EXPECT_EQ(instance.processed(), 0.1f);
      instance.host.clearLog();
      instance.sendStatus(1, numberOf(StreamStatus::Varying));
      ASSERT_EQ(instance.host.countOf(HostOpcode::SetPinStatus), 1);
      EXPECT_EQ(instance.host.requestsOf(HostOpcode::SetPinStatus)[0].value, numberOf(StreamStatus::ChangedOnce));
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
          instance.host.clearLog();
        }
        failing_allocator::failAllocation(n);
        if (!c.reopen) instance.make();
        if (instance.created()) instance.send(DispatchOpcode::Open);
        asked = failing_allocator::disarm();
        failed = n > asked ? Failed::nothing : static_cast<Failed>(n + (c.reopen ? 1 : 0));

        if (failed == Failed::moduleObject) {
          EXPECT_FALSE(instance.created()) << "makeModule answers null";
        } else {
          ASSERT_TRUE(instance.created());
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
