// How the multiplier reports its output's status, winds down and asks to idle.
#include <climits>

#include "multiplier_profile/idle_requests.h"
#include "multiplier_profile/models/idle_countdown_model.h"
#include "multiplier_profile/models/output_status_cases.h"
#include "multiplier_profile/models/output_status_model.h"
#include "multiplier_profile/patch.h"
#include "multiplier_profile/profile_checks.h"
#include "multiplier_profile/status_case_checks.h"
#include "multiplier_profile/status_events.h"

namespace {

// The statuses as plain int32_t numbers, the form in which the event tables, sendStatus and the
// output status model take them.
constexpr int32_t constant = numberOf(StreamStatus::Constant);
constexpr int32_t changedOnce = numberOf(StreamStatus::ChangedOnce);
constexpr int32_t varying = numberOf(StreamStatus::Varying);

// Input 2's buffer holds one value at the current sample and another everywhere else, so that
// only a module reading the sample the clocks name gets the status right; input 1 holds 0.5.
struct CurrentSampleCase {
  const char* name;
  int32_t currentSample;  // c - b, inside the block of 1024
  // The value of elsewhere fills the whole buffer of input 2; atCurrentSample then replaces the
  // one element at currentSample.
  float atCurrentSample, elsewhere;
  // Each event is {position, status, reported}. Positions count from the output at 0, so 1 and 2
  // are the two inputs, and {1, varying, 1} says that input 1 starting to vary must still report
  // 1.
  std::vector<StatusEventCase> events;
};

// The rows test both directions. Where the zero sits only at the current sample, a module reading
// any neighbour sees 0.5 and reports 2 instead of 1; where only the current sample is non-zero, it
// sees a zero and reports 1 instead of 2. Samples 17, 1000 and 1023 spread the position up to the
// block's end.
const std::vector<CurrentSampleCase>& currentSampleCases() {
  static const std::vector<CurrentSampleCase> cases = {
      {"zero only at the current sample, 17", 17, 0.0f, 0.5f, {{1, varying, 1}, {2, constant, 1}}},
      {"zero only at the current sample, 1000", 1000, 0.0f, 0.5f, {{1, varying, 1}, {2, constant, 1}}},
      {"zero only at the block's last sample", 1023, 0.0f, 0.5f, {{1, varying, 1}, {2, constant, 1}}},
      {"non-zero only at the current sample, 17", 17, 0.5f, 0.0f, {{1, varying, 2}, {2, constant, 2}}},
      {"non-zero only at the current sample, 1000", 1000, 0.5f, 0.0f, {{1, varying, 2}, {2, constant, 2}}},
  };
  return cases;
}

// One input, and more inputs than the loops written for a fixed count take, with the input that
// decides past position 8: every input constant and non-zero but the last, which is zero, then
// each input varying in turn and back, the statuses the model says.
constexpr int32_t manyInputCounts[] = {1, 9, 12, 32};

// Each count gets a fresh patch and a fresh model that go through the same events in step. A count
// of N gives 2N + 3 events, so 21 for 9 inputs: 9 turning to varying, 2 on the zero input, 9
// turning to constant and 1 more on the zero input.
void checkManyInputs(CheckContext& context) {
  for (int32_t inputCount : manyInputCounts) {
    std::vector<float> values(static_cast<size_t>(inputCount), 0.5f);
    values.back() = 0.0f;
    MultiplierPatch patch(context, values, 1024, 192000.0f);
    if (!patch.ready()) return;
    OutputStatusModel model(inputCount);
    // The model sees no buffers, so it must be told which inputs hold zero before the first event
    // is added.
    for (size_t i = 0; i < values.size(); ++i) model.inputs[i].valueIsZero = values[i] == 0.0f;
    std::vector<StatusEventCase> events;
    // Every call moves the model one event on, so the calls must come in the order in which the
    // module will get the events. The model counts inputs from 0 and the events count pin
    // positions, so input 0 becomes position 1.
    auto add = [&](int32_t input, int32_t status) {
      events.push_back({input + 1, status, model.statusChanged(input, status)});
    };
    for (int32_t input = 0; input < inputCount; ++input) add(input, varying);
    add(inputCount - 1, constant);  // the zero comes back, last of all
    add(inputCount - 1, 3);
    // This loop takes the zero input back from status 3 as well, so all inputs are constant when
    // it ends and the next event makes the zero input alone vary.
    for (int32_t input = 0; input < inputCount; ++input) add(input, constant);
    add(inputCount - 1, varying);
    checkStatusEvents(context, patch, inputsText(inputCount) + " at 192 kHz", unjudgedReads(events), 17);
  }
}

// A patch that is not ready in either loop here ends the whole check, so the sweeps over input
// counts at the end do not run then.
void checkStatusRules(CheckContext& context) {
  // The shared cases fill whole buffers, so where the clocks point only has to be in the block.
  for (const OutputStatusCase& c : outputStatusCases()) {
    MultiplierPatch patch(context, c.values, c.blockSize);
    if (!patch.ready()) return;
    const std::string name = std::string("\"") + c.name + "\"";
    const std::vector<HostRequest> lastEvent = checkStatusEvents(context, patch, name, unjudgedReads(c.events), 17);
    // The inputs read are told from the pins named in the GetBufferStartClock requests. The lists
    // are compared in order, so the right inputs read in another order fail too. Only the last
    // event is judged this way, as checkStatusEvents returns no earlier requests.
    const std::vector<int32_t> read = indexesOf(lastEvent, HostOpcode::GetBufferStartClock);
    if (read != c.readAtLastEvent)
      context.fail(name + " last event: read inputs at positions " + listed(read) + ", expected " +
                   listed(c.readAtLastEvent));
  }
  for (intptr_t clockStart : statusClockStarts)
    for (const CurrentSampleCase& c : currentSampleCases()) {
      // A new patch for each pair of clock start and case, so no status or routine carries over
      // from the pair before.
      MultiplierPatch patch(context, {0.5f, c.elsewhere}, 1024);
      if (!patch.ready()) return;
      std::vector<float> input(1024, c.elsewhere);
      input[static_cast<size_t>(c.currentSample)] = c.atCurrentSample;
      // This must come before the first event: until then input 2 holds the elsewhere value at
      // every sample, the current one included.
      patch.instance->setInput(2, input);
      checkStatusEvents(context, patch,
                        std::string("\"") + c.name + "\", the clock at " + std::to_string(clockStart),
                        unjudgedReads(c.events), c.currentSample, clockStart);
    }
  checkManyInputs(context);
  checkStatusAtEveryInputCount(context);
}

// What the countdown model says each call must send, once the output was reported constant.
std::vector<int32_t> modelledIdleRequests(int32_t blockSize, int32_t count, int calls) {
  // The countdown takes its length from the block size passed with the report, so callers pass the
  // size in force at the switch, not the one at Open. The result has one entry per call, 1 where
  // the call must send RequestIdle and 0 where it must not, ready to compare with the counts seen.
  IdleCountdownModel model;
  model.statusReported(changedOnce, blockSize);
  std::vector<int32_t> expected;
  for (int call = 0; call < calls; ++call) expected.push_back(model.processed(count) ? 1 : 0);
  return expected;
}

struct IdleCase {
  const char* name;
  int32_t blockSize, count;
  float sampleRate = 44100.0f;
  // As 0 stands for no change, a case cannot ask for a change to size 0; a block size of 0 is
  // tested through blockSize.
  int32_t blockSizeAfterOpen = 0;  // sent between Open and the status change when not 0
};

// One instance goes through three stages in order: running, winding down, and winding down again
// after a restart. Both countdowns start from the same block size, so one expected list serves for
// both.
void checkIdleCase(CheckContext& context, const IdleCase& c) {
  constexpr int calls = 8;
  MultiplierPatch patch(context, {0.5f, 0.25f}, c.blockSize, c.sampleRate);
  if (!patch.ready()) return;
  HarnessInstance& instance = *patch.instance;
  const std::string name = std::string("\"") + c.name + "\"";
  int32_t blockSize = c.blockSize;
  if (c.blockSizeAfterOpen != 0) {
    instance.dispatch(DispatchOpcode::SetBlockSize, 0, c.blockSizeAfterOpen);
    // Follows the size in force at the switch: with 1024 at Open and 300 sent afterwards, the
    // model counts from 300.
    blockSize = c.blockSizeAfterOpen;
  }
  const std::vector<int32_t> expected = modelledIdleRequests(blockSize, c.count, calls);
  std::vector<int32_t> running = idleRequestsPerCall(instance, c.count, 4);
  if (running != std::vector<int32_t>(4, 0)) context.fail(name + ": RequestIdle while running " + listed(running));
  // Neither input has varied since Open, so this one event is enough for a constant output and
  // starts the countdown.
  patch.sendStatus(1, constant);
  std::vector<int32_t> winding = idleRequestsPerCall(instance, c.count, calls);
  if (winding != expected)
    context.fail(name + ": RequestIdle per call after the switch " + listed(winding) + ", expected " +
                 listed(expected));
  // A further change that again gives a constant output starts the countdown over.
  const int changes = instance.host.countOf(HostOpcode::ProcessChanged);
  patch.sendStatus(2, constant);
  // The winding-down routine is already installed, so the restart may reset only the count.
  if (instance.host.countOf(HostOpcode::ProcessChanged) != changes)
    context.fail(name + ": restarting the countdown sent ProcessChanged");
  // The whole list must repeat. A countdown that went on from where the first eight calls left it
  // would ask too early wherever the list begins with 0.
  std::vector<int32_t> restarted = idleRequestsPerCall(instance, c.count, calls);
  if (restarted != expected)
    context.fail(name + ": RequestIdle per call after the restart " + listed(restarted) + ", expected " +
                 listed(expected));
  checkProcessRequests(context, instance, name);
  reportProcessFaults(context, instance, name);
}

// Two instances winding down with calls of different lengths, one call each in turn: each keeps
// a countdown of its own.
void checkInterleavedCountdowns(CheckContext& context) {
  // Sixteen calls take both instances past 100 samples at different times: calls of 30 reach 120
  // at the fourth, calls of 7 reach 105 at the fifteenth. A countdown shared by both would lose 37
  // samples a round and match neither model.
  constexpr int32_t blockSize = 100;
  const int32_t counts[2] = {7, 30};
  MultiplierPatch first(context, {0.5f, 0.25f}, blockSize), second(context, {0.5f, 0.25f}, blockSize);
  if (!first.ready() || !second.ready()) return;
  MultiplierPatch* patches[2] = {&first, &second};
  std::vector<int32_t> sent[2], expected[2];
  IdleCountdownModel models[2];
  // Both are switched before either processes, so the two countdowns overlap from the first call.
  for (int which = 0; which < 2; ++which) {
    patches[which]->sendStatus(1, constant);
    models[which].statusReported(changedOnce, blockSize);
  }
  for (int call = 0; call < 16; ++call)
    for (int which = 0; which < 2; ++which) {
      HarnessInstance& instance = *patches[which]->instance;
      const int before = instance.host.countOf(HostOpcode::RequestIdle);
      instance.process(0, counts[which]);
      // The host's count grows over the instance's life, so the difference gives this call's
      // requests; a call that asks twice gives 2 and fails.
      sent[which].push_back(instance.host.countOf(HostOpcode::RequestIdle) - before);
      expected[which].push_back(models[which].processed(counts[which]) ? 1 : 0);
    }
  for (int which = 0; which < 2; ++which) {
    const std::string name = std::string("two instances winding down in turn, the ") +
                             (which == 0 ? "first" : "second") + " with calls of " + std::to_string(counts[which]);
    if (sent[which] != expected[which])
      context.fail(name + ": RequestIdle per call " + listed(sent[which]) + ", expected " + listed(expected[which]));
    checkProcessRequests(context, *patches[which]->instance, name);
    reportProcessFaults(context, *patches[which]->instance, name);
  }
}

// Some calls end exactly on the block size (4 * 256 = 1024), others step over it (4 * 300 = 1200
// past 1000). The last two rows sit at the edge of int32_t: 256 samples taken off INT_MIN + 100
// would land 156 below the smallest value, and from INT_MIN a single sample is too many.
const IdleCase idleCases[] = {
    {"block 1024, calls of 256", 1024, 256},
    {"block 1000, calls of 300", 1000, 300},
    {"block 1000, calls of 1000", 1000, 1000},
    {"block 1, calls of 1", 1, 1},
    {"block 10, calls of 1", 10, 1},
    {"block 10, calls of 3", 10, 3},
    {"block 10, calls of 4", 10, 4},
    {"block 10, calls of 7", 10, 7},
    {"block 1024 at 192 kHz, calls of 256", 1024, 256, 192000.0f},
    {"block 1024 at Open, then 300, calls of 100", 1024, 100, 44100.0f, 300},
    {"block 0", 0, 64},
    {"a negative block size", -5, 64},
    {"near the most negative count: never wraps", INT_MIN + 100, 256},
    {"the most negative block size: never wraps", INT_MIN, 1},
};

void checkIdleCountdown(CheckContext& context) {
  // Each case opens a patch of its own, so one that is not ready ends only that case.
  for (const IdleCase& c : idleCases) checkIdleCase(context, c);
  checkInterleavedCountdowns(context);
  checkSettingsWhileWindingDown(context);
  checkSilentCallsWhileRunning(context);
}

}  // namespace

void addMultiplierStatusChecks(std::vector<Check>& checks) {
  checks.push_back({"multiplier.status",
                    "largest status, never below 1, a constant zero forces 1 and hides later inputs, "
                    "SetPinStatus on every change, ProcessChanged only when the routine changes",
                    checkStatusRules, CheckKind::Profile});
  // The assignment replaces the whole list, so it has to come before the loop that appends the
  // sweep's parameters. It also relies on back() still being multiplier.status, before the next
  // check is pushed.
  checks.back().parameters = {{"clock starts", listText(statusClockStarts)},
                              {"input counts at 192 kHz", listText(manyInputCounts)}};
  for (CheckParameter& parameter : statusAtEveryInputCountParameters())
    checks.back().parameters.push_back(std::move(parameter));
  checks.push_back({"multiplier.idle",
                    "the idle countdown: when RequestIdle starts, that it repeats, restarts, follows the block size "
                    "in force, never wraps, is kept per instance, and comes only from a call that wrote its samples, whose "
                    "routine sends nothing else",
                    checkIdleCountdown, CheckKind::Profile});
  // Counts the rows of idleCases alone, 14 of them; the interleaved pair is not in the number.
  checks.back().parameters = {{"countdown cases", std::to_string(std::size(idleCases))}};
  for (CheckParameter& parameter : windDownParameters()) checks.back().parameters.push_back(std::move(parameter));
}
