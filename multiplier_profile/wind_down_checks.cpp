// The wind-down against the host's other requests: a block size or sample rate set while the
// countdown runs, and silent calls while nothing winds down.
#include "multiplier_profile/idle_requests.h"
#include "multiplier_profile/models/idle_countdown_model.h"
#include "multiplier_profile/patch.h"
#include "multiplier_profile/status_case_checks.h"
#include "multiplier_profile/status_events.h"

namespace {

constexpr int32_t constant = numberOf(StreamStatus::Constant);
constexpr int32_t changedOnce = numberOf(StreamStatus::ChangedOnce);
constexpr int32_t varying = numberOf(StreamStatus::Varying);

// A block of 1000 in calls of 300: the fourth call after the switch asks first.
constexpr int32_t blockAtSwitch = 1000;
constexpr int32_t callSamples = 300;
// Eight calls cover 2400 samples: enough to pass a block of 100 or 1000 but not one of 5000, so
// the calls after a restart can tell the block sizes apart.
constexpr int callsAfterChange = 8;

struct WindDownPoint {
  const char* name;
  int callsBefore;  // process calls between the switch and the change
};
// With 0 or 2 calls before it, the change falls ahead of the fourth call; with 4 it comes just
// after that call, and with 6 two calls later. The change therefore meets the countdown both while
// it runs and once it has run out.
constexpr WindDownPoint windDownPoints[] = {
    {"right after the switch", 0},
    {"within the countdown", 2},
    {"at the first RequestIdle", 4},
    {"while RequestIdle repeats", 6},
};

// The opcode decides which of the two values is sent; the other is a filler 0 that is not read.
struct HostChange {
  const char* name;
  DispatchOpcode opcode;
  int32_t blockSize;  // for SetBlockSize
  float sampleRate;   // for SetSampleRate
};
constexpr HostChange hostChanges[] = {
    {"SetBlockSize 100", DispatchOpcode::SetBlockSize, 100, 0.0f},
    {"SetBlockSize 5000", DispatchOpcode::SetBlockSize, 5000, 0.0f},
    {"SetSampleRate 96000", DispatchOpcode::SetSampleRate, 0, 96000.0f},
};

// The counts the fixed loops and the general rule run at, one for each case in turn.
constexpr int32_t windDownInputCounts[] = {2, 1, 9, 64};

// Advances the model by `calls` process calls, writing 1 for a call in which it expects
// RequestIdle. The model keeps its countdown from one use to the next, so it must be stepped in
// the same order, and by as many calls, as the instance.
std::vector<int32_t> modelledCalls(IdleCountdownModel& model, int calls) {
  std::vector<int32_t> expected;
  for (int call = 0; call < calls; ++call) expected.push_back(model.processed(callSamples) ? 1 : 0);
  return expected;
}

// Takes one instance and the model side by side through a switch, the host's change and a second
// status change. The first comparison shows whether the change disturbed the running countdown,
// the second whether the next countdown uses the right block size.
void checkChangeAt(CheckContext& context, const WindDownPoint& point, const HostChange& change, int32_t inputCount) {
  MultiplierPatch patch(context, std::vector<float>(static_cast<size_t>(inputCount), 0.5f), blockAtSwitch);
  if (!patch.ready()) return;
  HarnessInstance& instance = *patch.instance;
  const std::string name = change.name + std::string(" ") + point.name + " (" + inputsText(inputCount) +
                           ", block " + std::to_string(blockAtSwitch) + ", calls of " + std::to_string(callSamples) + ")";
  IdleCountdownModel model;
  patch.sendStatus(1, constant);
  model.statusReported(changedOnce, blockAtSwitch);
  std::vector<int32_t> sent = idleRequestsPerCall(instance, callSamples, point.callsBefore);
  std::vector<int32_t> expected = modelledCalls(model, point.callsBefore);
  // Stays at 1000 for SetSampleRate: the model is told nothing of the rate, so a module whose
  // countdown depended on it would fail.
  int32_t blockInForce = blockAtSwitch;
  if (change.opcode == DispatchOpcode::SetBlockSize) {
    instance.dispatch(change.opcode, 0, change.blockSize);
    blockInForce = change.blockSize;
  } else {
    instance.dispatch(change.opcode, 0, 0, nullptr, change.sampleRate);
  }
  // The countdown goes on as it was: the block size counts from the next status change.
  const std::vector<int32_t> after = idleRequestsPerCall(instance, callSamples, callsAfterChange);
  // Both stretches are joined before comparing, so a failure shows the whole run from the switch
  // on.
  sent.insert(sent.end(), after.begin(), after.end());
  const std::vector<int32_t> expectedAfter = modelledCalls(model, callsAfterChange);
  expected.insert(expected.end(), expectedAfter.begin(), expectedAfter.end());
  if (sent != expected)
    context.fail(name + ": RequestIdle per call after the switch " + listed(sent) + ", expected " + listed(expected));
  patch.sendStatus(1, constant);
  // Only here does the model learn the new size. With 100, the first call of 300 already covers
  // the block; with 5000 that takes 17 calls, more than the eight made here.
  model.statusReported(changedOnce, blockInForce);
  const std::vector<int32_t> restarted = idleRequestsPerCall(instance, callSamples, callsAfterChange);
  const std::vector<int32_t> expectedRestart = modelledCalls(model, callsAfterChange);
  if (restarted != expectedRestart)
    context.fail(name + ": RequestIdle per call after the next status change " + listed(restarted) + ", expected " +
                 listed(expectedRestart));
  checkProcessSlotExtras(context, patch, name);
  checkProcessRequests(context, instance, name);
  reportProcessFaults(context, instance, name);
}

}  // namespace

void checkSettingsWhileWindingDown(CheckContext& context) {
  // Runs on across both loops. With three changes and four counts, the first change gets 2, 64, 9
  // and 1 inputs at the four points, so each change meets each count in 12 runs instead of 48.
  size_t next = 0;
  for (const WindDownPoint& point : windDownPoints)
    for (const HostChange& change : hostChanges)
      checkChangeAt(context, point, change, windDownInputCounts[next++ % std::size(windDownInputCounts)]);
}

// Guards against a module that takes silence for a reason to idle: the samples are all 0, but the
// inputs are reported as varying.
void checkSilentCallsWhileRunning(CheckContext& context) {
  for (int32_t inputCount : {1, 2, 5, 8, 9, 33, 64}) {
    MultiplierPatch patch(context, std::vector<float>(static_cast<size_t>(inputCount), 0.0f));
    if (!patch.ready()) return;
    HarnessInstance& instance = *patch.instance;
    const std::string name = inputsText(inputCount) + " varying, every sample 0";
    for (int32_t position = 1; position <= inputCount; ++position) patch.sendStatus(position, varying);
    // A routine that winds down may rightly ask to idle, so the silent calls would prove nothing;
    // the fault is reported and the next count tried.
    if (patch.windingDown()) {
      context.fail(name + ": the routine winds down");
      continue;
    }
    const std::vector<int32_t> sent = idleRequestsPerCall(instance, 256, 4);
    if (sent != std::vector<int32_t>(4, 0))
      context.fail(name + ": the running routine sent RequestIdle in calls of 256 " + listed(sent) +
                   ", where only winding down asks to idle");
    checkProcessRequests(context, instance, name);
    reportProcessFaults(context, instance, name);
  }
}

// Built from the same tables the checks loop over, so the reported parameters follow when a table
// changes.
CheckParameters windDownParameters() {
  std::string points, changes;
  for (const WindDownPoint& point : windDownPoints)
    points += (points.empty() ? "" : ", ") + std::to_string(point.callsBefore);
  for (const HostChange& change : hostChanges) changes += (changes.empty() ? "" : ", ") + std::string(change.name);
  return {{"wind-down block size", std::to_string(blockAtSwitch) + ", calls of " + std::to_string(callSamples)},
          {"wind-down changes", changes},
          {"calls before each change", points},
          {"wind-down input counts", listText(windDownInputCounts)}};
}
