// How the multiplier reports its output's status, winds down and asks to idle.
#include <climits>

#include "multiplier/expectations/validator_profile/profile_checks.h"
#include "multiplier/expectations/idle_countdown_model.h"
#include "multiplier/expectations/output_status_cases.h"
#include "multiplier/expectations/validator_profile/patch.h"

namespace {

constexpr int32_t constant = numberOf(StreamStatus::Constant);
constexpr int32_t changedOnce = numberOf(StreamStatus::ChangedOnce);

// Joins with the separator only before later elements, so {1, 2} prints as "{1, 2}" and an empty
// vector as "{}".
std::string listed(const std::vector<int32_t>& values) {
  std::string text = "{";
  for (size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + std::to_string(values[i]);
  return text + "}";
}

// Replays each case's events on one patch, so that state carries over from event to event. After
// each one it compares the recorded requests and the installed routine with the table; the inputs
// read are compared for the last event only.
void checkStatusRules(CheckContext& context) {
  for (const OutputStatusCase& c : outputStatusCases()) {
    MultiplierPatch patch(context, c.values, c.blockSize);
    // Leaves the whole check, not just this case.
    if (!patch.ready()) return;
    HarnessInstance& instance = *patch.instance;
    const std::string name = std::string("\"") + c.name + "\"";
    std::vector<HostRequest> lastEvent;
    for (size_t e = 0; e < c.events.size(); ++e) {
      const StatusEventCase& event = c.events[e];
      // Taken before the event is sent, because sending it may switch the routine; the expected
      // ProcessChanged count below depends on the state before.
      const bool wasWindingDown = patch.windingDown();
      // Every event gets its own clock (5000, 5100, 5200, ...), so a report carrying an earlier
      // event's clock is caught. With the buffer start 17 behind, the module works out position 17
      // in the buffer: 5000 - 4983.
      instance.host.sampleClock = 5000 + 100 * static_cast<intptr_t>(e);
      instance.host.bufferStartClock = instance.host.sampleClock - 17;
      lastEvent = patch.sendStatus(event.position, event.status);
      const std::string step = name + " event " + std::to_string(e + 1);
      const std::vector<int32_t> reported = valuesOf(lastEvent, HostOpcode::SetPinStatus);
      // Comparing whole vectors demands exactly one SetPinStatus per event: a missing or repeated
      // report fails just as a wrong value does.
      if (reported != std::vector<int32_t>{event.reported}) {
        context.fail(step + ": SetPinStatus values " + listed(reported) + ", expected {" +
                     std::to_string(event.reported) + "}");
        // With no report there may be no request for back() to return, so the event's other
        // comparisons are skipped.
        continue;
      }
      const HostRequest report = instance.host.requestsOf(HostOpcode::SetPinStatus).back();
      if (report.index != 0 || report.ptr != instance.host.sampleClock)
        context.fail(step + ": SetPinStatus named pin " + std::to_string(report.index) + " and clock " +
                     std::to_string(report.ptr) + ", not the Output and the current clock");
      const bool shouldWindDown = windsDownAfterReporting(event.reported);
      if (patch.windingDown() != shouldWindDown)
        context.fail(step + (shouldWindDown ? ": the routine did not switch to winding down"
                                            : ": the running routine is not installed"));
      const size_t changes = valuesOf(lastEvent, HostOpcode::ProcessChanged).size();
      // A change of routine in either direction needs one ProcessChanged. An event that leaves the
      // module winding down, or leaves it running, must send none.
      const size_t expectedChanges = wasWindingDown != shouldWindDown ? 1 : 0;
      if (changes != expectedChanges)
        context.fail(step + ": " + std::to_string(changes) + " ProcessChanged, expected " +
                     std::to_string(expectedChanges));
    }
    // The module asks for GetBufferStartClock once for each input whose value it looks at, so
    // these indexes show which inputs were read. Inputs after a constant zero must be absent.
    const std::vector<int32_t> read = indexesOf(lastEvent, HostOpcode::GetBufferStartClock);
    if (read != c.readAtLastEvent)
      context.fail(name + " last event: read inputs at positions " + listed(read) + ", expected " +
                   listed(c.readAtLastEvent));
  }
}

// RequestIdle counts per process call of `count` samples, `calls` calls long.
std::vector<int32_t> idleRequestsPerCall(HarnessInstance& instance, int32_t count, int calls) {
  std::vector<int32_t> perCall;
  for (int call = 0; call < calls; ++call) {
    // The host's count is cumulative, so each call's share is the difference across it.
    const int before = instance.host.countOf(HostOpcode::RequestIdle);
    instance.process(0, count);
    perCall.push_back(instance.host.countOf(HostOpcode::RequestIdle) - before);
  }
  return perCall;
}

// What the countdown model says each call must send, once the output was reported constant.
std::vector<int32_t> modelledIdleRequests(int32_t blockSize, int32_t count, int calls) {
  // A fresh model each time, fed ChangedOnce although the check sends Constant: the module never
  // reports an output status below ChangedOnce.
  IdleCountdownModel model;
  model.statusReported(changedOnce, blockSize);
  std::vector<int32_t> expected;
  for (int call = 0; call < calls; ++call) expected.push_back(model.processed(count) ? 1 : 0);
  return expected;
}

// Each case runs three stages on one instance: running, winding down, and winding down again after
// a second event. Both countdowns are held to the same modelled list.
void checkIdleCountdown(CheckContext& context) {
  struct Case {
    const char* name;
    int32_t blockSize, count;
  };
  // Calls of 256 fill 1024 exactly after four, while calls of 300 step over 1000, from 900 to
  // 1200. In the last two cases a plain subtraction of the count would pass INT_MIN on the first
  // call.
  const Case cases[] = {
      {"block 1024, calls of 256", 1024, 256}, {"block 1000, calls of 300", 1000, 300},
      {"block 1000, calls of 1000", 1000, 1000}, {"block 1, calls of 1", 1, 1},
      {"block 0", 0, 64}, {"a negative block size", -5, 64},
      {"near the most negative count: never wraps", INT_MIN + 100, 256},
      {"the most negative block size: never wraps", INT_MIN, 1},
  };
  // Twice the four calls that 1024 samples take at 256 each, which leaves room to see the request
  // repeat.
  constexpr int calls = 8;
  for (const Case& c : cases) {
    MultiplierPatch patch(context, {0.5f, 0.25f}, c.blockSize);
    if (!patch.ready()) return;
    HarnessInstance& instance = *patch.instance;
    const std::string name = std::string("\"") + c.name + "\"";
    const std::vector<int32_t> expected = modelledIdleRequests(c.blockSize, c.count, calls);
    // Before any status event the running routine must not count down, even though four calls
    // cover at least a whole block in every case.
    std::vector<int32_t> running = idleRequestsPerCall(instance, c.count, 4);
    if (running != std::vector<int32_t>(4, 0)) context.fail(name + ": RequestIdle while running " + listed(running));
    patch.sendStatus(1, constant);
    std::vector<int32_t> winding = idleRequestsPerCall(instance, c.count, calls);
    if (winding != expected)
      context.fail(name + ": RequestIdle per call after the switch " + listed(winding) + ", expected " +
                   listed(expected));
    // A further change that again gives a constant output starts the countdown over.
    const int changes = instance.host.countOf(HostOpcode::ProcessChanged);
    // The module is already winding down, so the countdown must restart without a change of
    // routine.
    patch.sendStatus(2, constant);
    if (instance.host.countOf(HostOpcode::ProcessChanged) != changes)
      context.fail(name + ": restarting the countdown sent ProcessChanged");
    // Matching the same list again shows that the count restarted from a full block instead of
    // carrying on from where it stood.
    std::vector<int32_t> restarted = idleRequestsPerCall(instance, c.count, calls);
    if (restarted != expected)
      context.fail(name + ": RequestIdle per call after the restart " + listed(restarted) + ", expected " +
                   listed(expected));
    reportProcessFaults(context, instance, name);
  }
}

}  // namespace

// The status rules run first; the idle check builds on the switch to winding down that they
// verify.
void addMultiplierStatusChecks(std::vector<Check>& checks) {
  checks.push_back({"multiplier.status",
                    "largest status, never below 1, a constant zero forces 1 and hides later inputs, "
                    "SetPinStatus on every change, ProcessChanged only when the routine changes",
                    checkStatusRules, CheckKind::Profile});
  checks.push_back({"multiplier.idle", "the idle countdown: when RequestIdle starts, that it repeats, restarts "
                                       "and never wraps",
                    checkIdleCountdown, CheckKind::Profile});
}
