// Event records: pin status changes, the two forwarded events, and records naming no pin.
#include <gtest/gtest.h>

#include "host_kit/buffered_instance.h"
#include "tests/support/test_module.h"

namespace {

// The pin's position travels in the last field, which is pointer-sized because a deferred call
// puts a function's address there.
HostEvent statusEvent(intptr_t target, int32_t value) {
  return HostEvent{0, numberOf(EventType::PinStatusChange), value, 0, target};
}

// The descriptions and the pin count must be in place before Open, which builds the records from
// them. Position 0 is the output, and the repeating input fills positions 1 and 2.
struct EventTest : ::testing::Test {
  BufferedHost host;
  TestModule module{BufferedHost::callback, host.handle()};
  void SetUp() override {
    host.pinCount = 3;
    module.descriptions = {audioPin(numberOf(PinDirection::Output)), audioPin(numberOf(PinDirection::Input), PinFlagRepeat)};
    module.send(DispatchOpcode::Open);
  }
};

TEST_F(EventTest, AVaryingStatusStays) {
  module.sendEvent(statusEvent(2, 2));
  EXPECT_EQ(module.statusSeenByOwner, std::vector<int32_t>{2});
  EXPECT_EQ(module.pinRecords()[2].status, 2);
}

TEST_F(EventTest, ChangedOnceIsSeenByTheOwnerThenReadsConstant) {
  // A status of 1 lasts for the notification alone: the owner reads 1 in the record, and once it
  // returns the record falls back to 0.
  module.sendEvent(statusEvent(1, 1));
  EXPECT_EQ(module.statusSeenByOwner, std::vector<int32_t>{1});
  EXPECT_EQ(module.pinRecords()[1].status, 0);
}

TEST_F(EventTest, WhatTheOwnerWritesStandsUnlessTheEventWasChangedOnce) {
  // The owner overwrites the status while it is being told. After event value 1 the reset comes
  // later and wins, leaving 0; event value 2 has no reset, so the 7 remains.
  module.onStatusChange = [](SEPin* pin) { pin->status = 7; };
  module.sendEvent(statusEvent(1, 1));
  EXPECT_EQ(module.pinRecords()[1].status, 0);
  module.sendEvent(statusEvent(1, 2));
  EXPECT_EQ(module.pinRecords()[1].status, 7);
}

TEST_F(EventTest, TheOwnerNamedByTheRecordIsToldWithThatRecord) {
  SEPin* told = nullptr;
  module.onStatusChange = [&](SEPin* pin) { told = pin; };
  module.sendEvent(statusEvent(2, 3));
  // Comparing addresses shows that the owner gets the module's own record and not a copy, so what
  // it writes there lasts.
  EXPECT_EQ(told, &module.pinRecords()[2]);
  EXPECT_EQ(told->module, static_cast<SEModule_base*>(&module));
}

TEST_F(EventTest, EventsNamingNoFilledRecordAreIgnored) {
  // Three records make 0 to 2 the valid positions, so 3 is the first one past the end.
  for (intptr_t target : {intptr_t{-1}, intptr_t{3}, intptr_t{INT32_MAX}, intptr_t{INT32_MIN}}) {
    module.sendEvent(statusEvent(target, 2));
  }
  EXPECT_TRUE(module.statusSeenByOwner.empty());

  // Before Open there are no records at all, so even position 0 names nothing.
  TestModule unopened{BufferedHost::callback, host.handle()};
  unopened.sendEvent(statusEvent(0, 2));
  EXPECT_TRUE(unopened.statusSeenByOwner.empty());
}

TEST_F(EventTest, Event2IsForwardedWithItsShortValueZeroExtended) {
  // The short field has all its bits set: it must arrive as 65535, where sign extension would give
  // -1.
  module.sendEvent(HostEvent{-5, numberOf(EventType::Event2), 42, 0xFFFF, 0});
  EXPECT_EQ(module.calls, std::vector<std::string>{"onEvent2 -5 42 65535"});
}

// The plain function cannot capture anything, so it leaves its argument in this global, which a
// test clears before use.
void* deferredObject = nullptr;
extern "C" void TANVELLE_CDECL deferredOperation(void* object) { deferredObject = object; }

TEST_F(EventTest, DeferredCallRunsThePlainFunctionOnTheObject) {
  deferredObject = nullptr;
  module.sendEvent(HostEvent{0, numberOf(EventType::DeferredCall), 0, 0,
                             reinterpret_cast<intptr_t>(&deferredOperation)});
  EXPECT_EQ(deferredObject, module.interfaceBlock()->object);
  EXPECT_TRUE(module.calls.empty());
}

// The value 2 would read as a varying status if the record were taken for a status change of
// pin 0.
TEST_F(EventTest, ADeferredCallOfNothingCallsNothing) {
  deferredObject = nullptr;
  host.clearLog();
  const int32_t outputStatusBefore = module.pinRecords()[0].status;
  module.sendEvent(HostEvent{0, numberOf(EventType::DeferredCall), 2, 0, 0});
  EXPECT_EQ(deferredObject, nullptr);
  EXPECT_TRUE(module.calls.empty());
  EXPECT_EQ(module.pinRecords()[0].status, outputStatusBefore);
  EXPECT_TRUE(host.requests().empty());

  // A real status change must still get through, and be the first call logged, after the empty
  // deferred one.
  module.sendEvent(statusEvent(2, 2));
  EXPECT_EQ(module.calls, std::vector<std::string>{"onPinStatusChange 2"});
  EXPECT_EQ(module.statusSeenByOwner, std::vector<int32_t>{2});
}

TEST_F(EventTest, UnknownEventTypesDoNothing) {
  // The records carry value 2 for pin 1, which is filled, so a type mistaken for a status change
  // would leave a 2 in its status.
  for (int32_t type : {1, 3, 20, 22, -1, INT32_MAX})
    module.sendEvent(HostEvent{0, type, 2, 0, 1});
  EXPECT_TRUE(module.calls.empty());
  EXPECT_EQ(module.pinRecords()[1].status, 0);
}

}  // namespace
