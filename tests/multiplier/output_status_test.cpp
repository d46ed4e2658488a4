// How the module reports its output's status, winds down and asks to idle, driven through the
// built library.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "tests/support/loaded_module.h"
#include "multiplier_profile/models/output_status_cases.h"
#include "multiplier_profile/models/reference_product.h"

namespace {

constexpr int32_t varying = 2;
constexpr int32_t constant = 0;

// An opened instance with an input for each of `values`, its buffer filled with that value.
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

// What the Output buffer holds before a call, so that a routine that writes nothing is seen
// even where the product is zero.
constexpr float outputGuard = -9.0f;

// NaNs are compared as NaNs, every other value bit for bit (so -0.0 is not 0.0).
bool sameResult(float a, float b) {
  return (std::isnan(a) && std::isnan(b)) || std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

// The first of output[0, count) that is not `expected`, or -1 when all are.
int firstSampleOtherThan(const float* output, int32_t count, float expected) {
  for (int32_t k = 0; k < count; ++k)
    if (!sameResult(output[k], expected)) return k;
  return -1;
}

// The output's status is reported before the routine that goes with it is switched in.
bool everyProcessChangedFollowsASetPinStatus(const std::vector<HostRequest>& requests) {
  for (size_t i = 0; i < requests.size(); ++i)
    if (requests[i].opcode == HostOpcode::ProcessChanged &&
        (i == 0 || requests[i - 1].opcode != HostOpcode::SetPinStatus))
      return false;
  return true;
}

TEST(OutputStatus, TheReportedStatusByInputs) {
  constexpr intptr_t now = 4321;
  for (const OutputStatusCase& c : outputStatusCases()) {
    SCOPED_TRACE(c.name);
    Patch patch(c.values, c.blockSize);
    patch.instance.host.sampleClock = now;
    patch.instance.host.bufferStartClock = now - 7;
    const ProcessRoutine running = patch.instance.block->process;
    bool windingDown = false;
    for (const StatusEventCase& event : c.events) {
      patch.instance.host.clearLog();
      patch.instance.sendStatus(event.position, event.status);
      const std::vector<HostRequest> reports = patch.statusReports();
      ASSERT_EQ(reports.size(), 1u) << "event on " << event.position;
      // Every report names the Output and carries the sample it takes effect at.
      EXPECT_EQ(reports[0].index, 0);
      EXPECT_EQ(reports[0].ptr, now);
      EXPECT_EQ(reports[0].value, event.reported) << "event on " << event.position;
      EXPECT_TRUE(everyProcessChangedFollowsASetPinStatus(patch.instance.host.requests()));
      // ProcessChanged only when the routine changes: between running and winding down.
      const bool windsDown = windsDownAfterReporting(event.reported);
      EXPECT_EQ(patch.changes(), windsDown != windingDown ? 1 : 0) << "event on " << event.position;
      windingDown = windsDown;
    }
    std::vector<int32_t> read;
    for (const HostRequest& request : patch.instance.host.requestsOf(HostOpcode::GetBufferStartClock))
      read.push_back(request.index);
    EXPECT_EQ(read, c.readAtLastEvent);
    EXPECT_EQ(patch.instance.block->process != running, windingDown);

    patch.instance.host.clearLog();
    patch.instance.host.fillBuffer(0, outputGuard);
    patch.instance.process(0, c.blockSize);
    EXPECT_EQ(patch.idleRequests(), windingDown ? 1 : 0);
    EXPECT_EQ(firstSampleOtherThan(patch.instance.output(), c.blockSize, referenceProduct(c.values)), -1);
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

// A constant output is written for one block, so that every reader of the buffer finds it, and
// then the module asks to idle on every call. SetBlockSize is the host's to choose: a countdown
// that starts near the bottom of the range must not wrap round to a huge count and stop the
// idle requests.
TEST(OutputStatus, IdleRequestsAfterTheOutputTurnsConstant) {
  struct Case {
    const char* name;
    std::vector<float> values;
    int32_t blockSize;
    int32_t callSize;
    std::vector<int> idleRequestsAfterCall;  // one entry per call
    // After this many calls the last input reports Constant again: the output's status is
    // reported once more and the countdown starts over, with no new routine. 0: never.
    int restartAfterCall = 0;
  };
  const std::vector<Case> cases = {
      {"first asked in the fourth quarter-block call, then every call", {0.5f, 0.5f}, 1024, 256,
       {0, 0, 0, 1, 2, 3}},
      {"a repeated status restarts the countdown", {0.5f, 0.5f}, 1024, 256, {0, 0, 0, 0, 0, 0, 1}, 3},
      {"a block size near the bottom of the range", {0.5f}, INT32_MIN + 3, 1024, {1, 2, 3, 4}},
      {"a block size of zero", {0.5f}, 0, 1, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Patch patch(c.values, c.blockSize);
    patch.instance.sendStatus(1, constant);
    patch.instance.host.fillBuffer(0, outputGuard);
    std::vector<int> idleRequestsAfterCall;
    for (int call = 1; call <= static_cast<int>(c.idleRequestsAfterCall.size()); ++call) {
      patch.instance.process(0, c.callSize);
      idleRequestsAfterCall.push_back(patch.idleRequests());
      if (call == c.restartAfterCall)
        patch.instance.sendStatus(static_cast<intptr_t>(c.values.size()), constant);
    }
    EXPECT_EQ(idleRequestsAfterCall, c.idleRequestsAfterCall);
    const std::vector<HostRequest> reports = patch.statusReports();
    EXPECT_EQ(reports.size(), c.restartAfterCall > 0 ? 2u : 1u);
    for (const HostRequest& report : reports) EXPECT_EQ(report.value, 1);
    EXPECT_EQ(patch.changes(), 1) << "the routine changes once, restart or not";
    EXPECT_EQ(firstSampleOtherThan(patch.instance.output(), c.callSize, referenceProduct(c.values)), -1);
  }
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

TEST(OutputStatus, StatusChangesBeforeOpenOrNamingNoPinChangeNothing) {
  LoadedInstance unopened(3);
  unopened.sendStatus(1, constant);
  EXPECT_TRUE(unopened.host.requests().empty());

  Patch patch({0.5f, 0.5f});
  for (intptr_t target : {intptr_t{-1}, intptr_t{3}, intptr_t{1} << 20}) patch.instance.sendStatus(target, constant);
  EXPECT_TRUE(patch.instance.host.requests().empty());
}

}  // namespace
