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
#include "validator/reports_in_force.h"
#include "validator/request_tap.h"

namespace {

constexpr int32_t varying = numberOf(StreamStatus::Varying);
constexpr int32_t blockSamples = 1024;
constexpr int varyingBlocks = 4;
constexpr int partlyConstantBlocks = 4;

// The same value: identical, or the zeros of both signs (a gain of 0 writes -0 for a negative
// input).
bool sameSample(float a, float b) { return identicalSamples(a, b) || a == b; }

struct Report {
  int32_t status;
  intptr_t clock;
  bool held = false;  // the value below was seen from the report on
  float value = 0.0f;
};

struct OutputWatch {
  int32_t position = 0;
  ReportsInForce<Report> reports;  // by the clock each takes effect at
  std::optional<Report> lastHeard;  // whatever its clock
  bool seen = false;                // a sample was checked; the last one is below
  intptr_t lastClock = 0;
  float lastValue = 0.0f;
  bool faulted = false;  // one failure per output: later samples only repeat it
};

// Hears what the module asks of the host as it comes, and reads the samples it wrote, against
// the statuses it reported. A report takes effect at the clock it names, so one sent from
// inside a call leaves the samples before it to the report before.
class StatusWatch {
 public:
  StatusWatch(CheckContext& context, HarnessInstance& instance, std::string situation)
      : context(context), instance(instance), situation(std::move(situation)) {
    for (int32_t position : instance.outputPositions()) outputs.emplace_back().position = position;
    // What Open asked is in the log still; every request from here on is heard as it comes.
    for (const HostRequest& request : instance.host.requests()) hear(request);
  }

  // The samples of the call `run` just made.
  void checkCall(const BlockRun::Call& call) {
    const intptr_t bufferStart = instance.host.bufferStartClock;
    for (OutputWatch& output : outputs) {
      const float* samples = instance.buffer(output.position).data();
      for (int32_t k = call.start; k < call.start + call.count && !output.faulted; ++k) {
        const float value = samples[k];
        // An unwritten sample is process.ranges' to report.
        if (std::bit_cast<uint32_t>(value) == GuardedBuffer::sentinelBits) continue;
        checkSample(output, bufferStart + k, value);
        output.seen = true;
        output.lastClock = bufferStart + k;
        output.lastValue = value;
      }
    }
  }

  void fail(const std::string& what) { context.fail(situation + ": " + what); }

  int idleRequests = 0;
  std::vector<OutputWatch> outputs;

 private:
  void hear(const HostRequest& request) {
    if (request.opcode == HostOpcode::SetPinStatus) {
      for (OutputWatch& output : outputs)
        if (output.position == request.index) {
          const Report report{request.value, request.ptr};
          output.reports.heard(request.ptr, report);
          output.lastHeard = report;
        }
    } else if (request.opcode == HostOpcode::RequestIdle) {
      ++idleRequests;
      checkIdleRequest();
    }
  }

  void checkSample(OutputWatch& output, intptr_t clock, float value) {
    Report* report = output.reports.at(clock);
    if (report == nullptr || report->status >= varying) return;
    const std::string pin = "output pin " + std::to_string(output.position);
    if (!report->held) {
      report->held = true;
      report->value = value;
      // Constant says the value never changed; a new one is ChangedOnce.
      if (report->status == numberOf(StreamStatus::Constant) && output.seen && output.lastClock == clock - 1 &&
          !sameSample(output.lastValue, value)) {
        fail(pin + " reported Constant at clock " + std::to_string(report->clock) + " but went from " +
             sampleText(output.lastValue) + " to " + sampleText(value) + " at clock " + std::to_string(clock));
        output.faulted = true;
      }
      return;
    }
    if (sameSample(report->value, value)) return;
    fail(pin + " reported " + statusText(report->status) + " at clock " + std::to_string(report->clock) + " but is " +
         sampleText(value) + " at clock " + std::to_string(clock) + ", not " + sampleText(report->value));
    output.faulted = true;
  }

  // An output never reported is one the host must take as changing.
  void checkIdleRequest() {
    if (idleFaulted) return;
    for (const OutputWatch& output : outputs) {
      const std::string idle = "RequestIdle at clock " + std::to_string(instance.host.sampleClock) +
                               " while output pin " + std::to_string(output.position);
      if (!output.lastHeard) {
        fail(idle + " had no status reported, which a host takes as Varying");
      } else if (output.lastHeard->status >= varying) {
        fail(idle + " was last reported Varying (" + std::to_string(output.lastHeard->status) + " at clock " +
             std::to_string(output.lastHeard->clock) + ")");
      } else {
        continue;
      }
      idleFaulted = true;
      return;
    }
  }

  CheckContext& context;
  HarnessInstance& instance;
  const std::string situation;
  bool idleFaulted = false;
  // Made last, after what it fills.
  RequestTap tap{instance.host, [this](const HostRequest& request) { hear(request); }};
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
  for (const OutputWatch& output : watch.outputs) {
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
