// What a module tells the host about its outputs must hold whatever it computes: an output
// reported below Varying keeps one value until its next report, idling waits until no output is
// reported Varying, and once every input is constant a module that can say so, and idle, should
// (after its tail, if it has one). A host that trusts a wrong status reads a stale value or
// stops a module that is still running. Every module with an audio input and an audio output
// is held to it, in every layout it takes and with its fixed inputs at more than one value.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "host_kit/pin_layout.h"
#include "validator/block_run.h"
#include "validator/check_helpers.h"
#include "validator/interface_checks.h"
#include "validator/process_requests.h"
#include "validator/output_status_truth.h"
#include "validator/request_tap.h"

namespace {

constexpr int32_t varying = numberOf(StreamStatus::Varying);
constexpr int32_t blockSamples = 1024;
constexpr int varyingBlocks = 4;
constexpr int partlyConstantBlocks = 4;

// Hears what the module asks of the host as it comes, and reads the samples it wrote, against
// the statuses it reported. A report takes effect at the clock it names, so one sent from
// inside a call leaves the samples before it to the report before.
class StatusWatch {
 public:
  StatusWatch(CheckContext& context, HarnessInstance& instance, std::string situation)
      : context(context), situation(std::move(situation)), truth(instance, [this](const std::string& what) { fail(what); }),
        tap(instance.host, [this](const HostRequest& request) { truth.hear(request); }) {
    // What Open asked is in the log still; every request from here on is heard as it comes.
    for (const HostRequest& request : instance.host.requests()) truth.hear(request);
  }

  // The samples of the call `run` just made.
  void checkCall(const BlockRun::Call& call) { truth.checkCall(call.start, call.count); }

  void fail(const std::string& what) { context.fail(situation + ": " + what); }

  const std::vector<OutputStatusTruth::Output>& outputs() const { return truth.outputs(); }

 private:
  CheckContext& context;
  const std::string situation;
  OutputStatusTruth truth;
  // Made last, after what it fills.
  RequestTap tap;
};

// The values the fixed inputs are given, besides their described defaults: each at half its
// default (1 where the default is 0), and each at 0. Integer inputs take the whole part.
enum class FixedValues { Defaults, Halved, Zero };

// "Gain 0.5, Delay 0.125", or "pin 2 0" for a pin without a name.
std::string fixedValueText(const DescribedPin& pin, double value) {
  char number[32];
  std::snprintf(number, sizeof number, "%g", value);
  return (pin.name.empty() ? "pin " + std::to_string(pin.descriptionIndex) : pin.name) + " " + number;
}

// Writes `setting` into every fixed input the host can reach, as a host does before the first
// process call (the defaults are there already), and says what each holds ("Gain 0.5, Delay
// 0.125"). Nothing when the setting gives no fixed input a value other than its default.
std::optional<std::string> giveFixedInputs(HarnessInstance& instance, FixedValues setting) {
  std::string written;
  bool differs = setting == FixedValues::Defaults;
  const auto& descriptions = instance.descriptions();
  for (int32_t d : valuedFixedInputs(descriptions, layOutPinsForCount(descriptions, instance.setup.pinCount))) {
    const DescribedPin& pin = descriptions[static_cast<size_t>(d)];
    double standard = 0;
    describedDefault(pin, standard);
    double value = standard;
    if (setting == FixedValues::Halved) value = standard != 0 ? standard / 2 : 1;
    if (setting == FixedValues::Zero) value = 0;
    if (pin.record.dataType != numberOf(PinDataType::Float32)) value = std::trunc(value);
    differs = differs || value != standard;
    if (setting != FixedValues::Defaults) writeFixedValue(pin, value);
    written += (written.empty() ? "" : ", ") + fixedValueText(pin, value);
  }
  if (!differs) return std::nullopt;
  return written;
}

// One layout at one setting of the fixed inputs: every input varying, then (with two or more)
// the first constant and the others varying, then every input constant until the module asks
// to idle, given as long as the longest tail.
void checkScenario(CheckContext& context, const InputCount& inputCount, FixedValues setting) {
  InstanceSetup setup;
  setup.pinCount = inputCount.pinCount;
  setup.bufferSamples = blockSamples;
  setup.blockSize = blockSamples;
  auto instance = openInstance(context, setup);
  if (!instance) return;
  const std::optional<std::string> fixed = giveFixedInputs(*instance, setting);
  if (!fixed) return;
  const std::string situation = inputsText(inputCount.inputs) + (fixed->empty() ? "" : ", " + *fixed);
  StatusWatch watch(context, *instance, situation);
  BlockRun run(context, *instance);
  const BlockRun::AfterCall afterCall = [&] { watch.checkCall(run.call()); };
  const auto& inputs = instance->inputPositions();

  context.during(situation + ", every input varying");
  reportInputsVarying(*instance);
  for (int block = 0; block < varyingBlocks; ++block) {
    fillInputsRandomly(context, *instance);
    run.runBlock(afterCall);
  }

  if (inputs.size() >= 2) {
    // An output that follows the constant input may settle; one that follows the others may not.
    context.during(situation + ", input pin " + std::to_string(inputs.front()) + " constant, the others varying");
    holdInputConstant(context, *instance, inputs.front());
    for (int block = 0; block < partlyConstantBlocks; ++block) {
      std::vector<float> samples(static_cast<size_t>(blockSamples));
      for (size_t i = 1; i < inputs.size(); ++i) {
        for (float& sample : samples) sample = context.pickSample();
        instance->setInput(inputs[i], samples);
      }
      run.runBlock(afterCall);
    }
  }

  context.during(situation + ", every input constant");
  const intptr_t constantClock = run.nextClock();
  holdInputsConstant(context, *instance);
  const bool idled = run.runUntilIdle(afterCall);

  const std::string after = "after every input turned constant at clock " + std::to_string(constantClock) + ", ";
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f", static_cast<double>(run.samplesUntilIdle()) / setup.sampleRate);
  const std::string later = samplesText(run.samplesUntilIdle()) + " (" + seconds + " s) later";
  for (const OutputStatusTruth::Output& output : watch.outputs()) {
    const std::string pin = "output pin " + std::to_string(output.position);
    if (!output.lastHeard)
      watch.fail(after + pin + " had no status reported " + later);
    else if (output.lastHeard->status >= varying)
      watch.fail(after + pin + " was still reported Varying " + later);
  }
  if (!idled) watch.fail(after + "the module had not asked to idle " + later);
  reportMisplacedIdleRequests(context, *instance, situation);
}

void checkStatusTruthful(CheckContext& context) {
  std::vector<InputCount> counts;
  for (const InputCount& count : inputCountsToCover(context))
    if (count.inputs > 0) counts.push_back(count);
  if (counts.empty()) {
    if (!context.failed()) context.skip("the module takes no audio input");
    return;
  }
  {
    InstanceSetup setup;
    setup.pinCount = counts.front().pinCount;
    auto probe = createInstance(context, setup);
    if (!probe) return;
    if (probe->outputPositions().empty()) {
      context.skip("the module has no audio output");
      return;
    }
  }
  for (FixedValues setting : {FixedValues::Defaults, FixedValues::Halved, FixedValues::Zero})
    for (const InputCount& count : counts) {
      checkScenario(context, count, setting);
      // The first layout that fails says what is wrong; the others would mostly repeat it.
      if (context.failed()) return;
    }
}

}  // namespace

void addStatusChecks(std::vector<Check>& checks) {
  checks.push_back({"status.truthful",
                    "for every input count and fixed inputs at several values: an output reported below Varying "
                    "holds one value, no idling while one is Varying, and constant inputs lead, once a tail settles, "
                    "to a status below Varying for every output and an idle request from a call that wrote its "
                    "samples",
                    checkStatusTruthful, CheckKind::Robustness});
  checks.back().parameters = {{"input counts", listText(std::span(coveredInputCounts).subspan(1))},
                              {"fixed inputs", "at their defaults, halved (1 where 0) and 0"},
                              {"block size", std::to_string(blockSamples)},
                              {"varying blocks", std::to_string(varyingBlocks)},
                              {"blocks with the first input constant", std::to_string(partlyConstantBlocks)},
                              {"tail allowed", numberText(BlockRun::longestTailSeconds) + " s and a block"}};
}
