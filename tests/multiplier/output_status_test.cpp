// How the module reports its output's status, winds down and asks to idle, driven through the
// built library.
#include <gtest/gtest.h>

#include <limits>

#include "tests/support/loaded_module.h"

namespace {

constexpr int32_t varying = 2;
constexpr int32_t constant = 0;

// An opened instance with `inputs` inputs, each buffer filled with its value.
struct Patch {
  explicit Patch(std::vector<float> values, int32_t blockSize = 1024)
      : instance(static_cast<int32_t>(values.size()) + 1) {
    for (size_t i = 0; i < values.size(); ++i)
      instance.host.fillBuffer(static_cast<int32_t>(i) + 1, values[i]);
    instance.send(DispatchOpcode::SetBlockSize, 0, blockSize);
    instance.open();
    instance.host.clearLog();
  }
  std::vector<HostRequest> statusReports() { return instance.host.requestsOf(HostOpcode::SetPinStatus); }
  int32_t lastReportedStatus() { return statusReports().back().value; }
  int changes() { return instance.host.countOf(HostOpcode::ProcessChanged); }
  int idleRequests() { return instance.host.countOf(HostOpcode::RequestIdle); }
  LoadedInstance instance;
};

TEST(OutputStatus, AllConstantNonZeroInputsReportOneAndWindDown) {
  Patch patch({0.5f, 0.2f, 0.3f});
  patch.instance.host.sampleClock = 4321;
  const ProcessRoutine running = patch.instance.block->process;
  patch.instance.sendStatus(3, constant);
  ASSERT_EQ(patch.statusReports().size(), 1u);
  EXPECT_EQ(patch.statusReports()[0], (HostRequest{HostOpcode::SetPinStatus, 0, 1, 4321}));
  EXPECT_EQ(patch.changes(), 1);
  EXPECT_NE(patch.instance.block->process, running);
  // SetPinStatus comes before the switch.
  EXPECT_EQ(patch.instance.host.requests().back().opcode, HostOpcode::ProcessChanged);
}

TEST(OutputStatus, TheReportedStatusByInputs) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> values;
    std::vector<int32_t> statuses;  // sent in order, one event per input
    int32_t reported;
    bool windsDown;
  };
  const std::vector<Case> cases = {
      {"one varying, others constant", {0.5f, 0.2f, 0.3f}, {0, varying, 0}, 2, false},
      {"constant zero beside a varying input", {0.5f, 0.0f}, {varying, 0}, 1, true},
      {"negative zero is zero", {0.5f, -0.0f}, {varying, 0}, 1, true},
      {"NaN is not zero", {0.5f, nan}, {varying, 0}, 2, false},
      {"status three passes on", {0.5f, 0.5f}, {3, 0}, 3, false},
      {"a varying zero is not a constant zero", {0.0f, 0.5f}, {varying, varying}, 2, false},
      {"ChangedOnce to zero counts as constant", {0.5f, 0.0f}, {varying, 1}, 1, true},
      {"a huge status passes on", {0.5f}, {INT32_MAX}, INT32_MAX, false},
      {"a negative status is constant", {0.5f}, {-7}, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Patch patch(c.values);
    for (size_t i = 0; i < c.statuses.size(); ++i)
      patch.instance.sendStatus(static_cast<intptr_t>(i) + 1, c.statuses[i]);
    EXPECT_EQ(patch.statusReports().size(), c.statuses.size());
    EXPECT_EQ(patch.lastReportedStatus(), c.reported);
    patch.instance.process(0, 1024);
    EXPECT_EQ(patch.idleRequests(), c.windsDown ? 1 : 0);
  }
}

TEST(OutputStatus, InputsAfterAConstantZeroAreNotRead) {
  Patch patch({0.0f, 0.5f, 0.5f});
  patch.instance.sendStatus(2, constant);
  const auto reads = patch.instance.host.requestsOf(HostOpcode::GetBufferStartClock);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].index, 1);
}

TEST(OutputStatus, TheValueIsReadAtTheHostsCurrentSample) {
  Patch patch({0.5f, 0.5f});
  float* second = patch.instance.host.buffer(2);
  second[10] = 0.0f;
  patch.instance.host.sampleClock = 1000;
  patch.instance.host.bufferStartClock = 990;
  patch.instance.sendStatus(1, varying);
  patch.instance.sendStatus(2, constant);
  EXPECT_EQ(patch.lastReportedStatus(), 1);
  patch.instance.host.bufferStartClock = 991;  // now sample 9, which is 0.5
  patch.instance.sendStatus(2, constant);
  EXPECT_EQ(patch.lastReportedStatus(), 2);
  // Clocks that point outside the block read nothing and count as non-zero.
  patch.instance.host.bufferStartClock = 1000 - 1024;
  patch.instance.sendStatus(2, constant);
  EXPECT_EQ(patch.lastReportedStatus(), 2);
  patch.instance.host.bufferStartClock = 2000;
  patch.instance.sendStatus(2, constant);
  EXPECT_EQ(patch.lastReportedStatus(), 2);
}

TEST(OutputStatus, IdleIsFirstAskedInTheFourthQuarterBlockCallAndThenEveryCall) {
  Patch patch({0.5f, 0.5f}, 1024);
  patch.instance.sendStatus(1, constant);
  std::vector<int> idleAfterCall;
  for (int call = 1; call <= 6; ++call) {
    patch.instance.process(0, 256);
    idleAfterCall.push_back(patch.idleRequests());
  }
  EXPECT_EQ(idleAfterCall, (std::vector<int>{0, 0, 0, 1, 2, 3}));
  for (int k = 0; k < 256; ++k) ASSERT_EQ(patch.instance.output()[k], 2.5f);
}

TEST(OutputStatus, ARepeatedStatusRestartsTheCountdownWithoutProcessChanged) {
  Patch patch({0.5f, 0.5f}, 1024);
  patch.instance.sendStatus(1, constant);
  for (int call = 0; call < 3; ++call) patch.instance.process(0, 256);
  patch.instance.sendStatus(2, constant);
  EXPECT_EQ(patch.statusReports().size(), 2u);
  EXPECT_EQ(patch.lastReportedStatus(), 1);
  EXPECT_EQ(patch.changes(), 1) << "the routine did not change";
  for (int call = 0; call < 3; ++call) patch.instance.process(0, 256);
  EXPECT_EQ(patch.idleRequests(), 0) << "the countdown started again at the block size";
  patch.instance.process(0, 256);
  EXPECT_EQ(patch.idleRequests(), 1);
}

TEST(OutputStatus, VaryingAgainReturnsToTheRunningRoutineOnce) {
  Patch patch({0.5f, 0.5f});
  const ProcessRoutine running = patch.instance.block->process;
  patch.instance.sendStatus(1, constant);
  patch.instance.sendStatus(1, varying);
  EXPECT_EQ(patch.instance.block->process, running);
  EXPECT_EQ(patch.changes(), 2);
  patch.instance.sendStatus(2, varying);
  EXPECT_EQ(patch.changes(), 2) << "already running";
  patch.instance.process(0, 1024);
  EXPECT_EQ(patch.idleRequests(), 0);
}

TEST(OutputStatus, NoInputsReportOneAndWindDownOnTheEmptyProduct) {
  Patch patch({}, 64);
  patch.instance.sendStatus(0, varying);  // the only pin is the Output
  EXPECT_EQ(patch.lastReportedStatus(), 1);
  patch.instance.process(0, 64);
  EXPECT_EQ(patch.idleRequests(), 1);
  EXPECT_EQ(patch.instance.output()[63], 0.1f);
}

TEST(OutputStatus, StatusChangesBeforeOpenOrNamingNoPinChangeNothing) {
  LoadedInstance unopened(3);
  unopened.sendStatus(1, constant);
  EXPECT_TRUE(unopened.host.requests().empty());

  Patch patch({0.5f, 0.5f});
  for (intptr_t target : {intptr_t{-1}, intptr_t{3}, intptr_t{1} << 20}) patch.instance.sendStatus(target, constant);
  EXPECT_TRUE(patch.instance.host.requests().empty());
}

// SetBlockSize is the host's to choose; a countdown that starts near the bottom of the range
// must not wrap round to a huge count and stop the idle requests.
TEST(OutputStatus, TheCountdownNeverWraps) {
  Patch patch({0.5f}, INT32_MIN + 3);
  patch.instance.sendStatus(1, constant);
  for (int call = 0; call < 4; ++call) patch.instance.process(0, 1024);
  EXPECT_EQ(patch.idleRequests(), 4);

  Patch zeroBlock({0.5f}, 0);
  zeroBlock.instance.sendStatus(1, constant);
  zeroBlock.instance.process(0, 1);
  EXPECT_EQ(zeroBlock.idleRequests(), 1);
}

}  // namespace
