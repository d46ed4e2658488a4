// A fixed input is the host's to write, into the variable its description names, after Open and
// before the first process call. A module that takes its value earlier (at Open, from whatever
// its variable held then) or never keeps its default whatever the user sets. Each fixed input
// is given a few values other than its default, one run each, against a run at the default fed
// the same varying inputs: some value must change some output sample.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host_kit/pin_layout.h"
#include "validator/block_run.h"
#include "validator/check_helpers.h"
#include "validator/interface_checks.h"

namespace {

constexpr int32_t blockSamples = 1024;
constexpr float sampleRateHz = 44100.0f;
// A second and a bit: long enough for a value that shows only after a while (a delay of up to a
// second) to show.
constexpr int32_t runBlocks = static_cast<int32_t>(sampleRateHz / blockSamples) + 2;
constexpr intptr_t firstClock = BlockRun::firstClock;

std::string valueText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// Values a user might set instead of `defaultValue`: half and double it, 0, 1 and -1, each one
// the pin's type can hold and none the default itself.
std::vector<double> otherValues(const DescribedPin& pin, double defaultValue) {
  const bool whole = pin.record.dataType != numberOf(PinDataType::Float32);
  const double half = whole ? std::trunc(defaultValue / 2) : defaultValue / 2;
  std::vector<double> values;
  for (double value : {half, defaultValue * 2, 0.0, 1.0, -1.0}) {
    double read = 0;
    std::string reason;
    if (value == defaultValue || !readFixedValue(valueText(value), pin.record.dataType, read, reason)) continue;
    if (std::find(values.begin(), values.end(), read) == values.end()) values.push_back(read);
  }
  return values;
}

using BlockInputs = std::vector<std::vector<float>>;  // by input

// Every output sample of a fresh instance run over `blocks`, the outputs one after another;
// with `value` written into description `pin`'s variable after Open when `pin` is not -1.
std::vector<float> runWith(CheckContext& context, const InstanceSetup& setup, const std::vector<BlockInputs>& blocks,
                           int32_t pin, double value) {
  auto instance = createInstance(context, setup);
  if (!instance) return {};
  instance->host.sampleClock = instance->host.bufferStartClock = firstClock;
  instance->open();
  if (pin >= 0) writeFixedValue(instance->descriptions()[static_cast<size_t>(pin)], value);
  const auto& inputs = instance->inputPositions();
  const auto& outputs = instance->outputPositions();
  std::vector<std::vector<float>> played(outputs.size());
  for (size_t b = 0; b < blocks.size(); ++b) {
    for (size_t i = 0; i < inputs.size(); ++i) instance->setInput(inputs[i], blocks[b][i]);
    instance->host.sampleClock = instance->host.bufferStartClock =
        firstClock + static_cast<intptr_t>(b) * blockSamples;
    if (b == 0)  // as a host tells of every input at the first sample
      for (int32_t position : inputs) instance->sendStatus(position, numberOf(StreamStatus::Varying));
    instance->process(0, blockSamples, HarnessInstance::Writes::WithinRange);
    instance->host.clearLog();  // nothing here reads it, and a long run would fill it
    for (size_t o = 0; o < outputs.size(); ++o) {
      const float* written = instance->buffer(outputs[o]).data();
      played[o].insert(played[o].end(), written, written + blockSamples);
    }
  }
  std::vector<float> all;
  for (const auto& samples : played) all.insert(all.end(), samples.begin(), samples.end());
  return all;
}

bool sameOutputs(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k)
    if (!identicalSamples(a[k], b[k])) return false;
  return true;
}

// The fewest inputs the module takes that are any: the value, not the count, is the subject.
int32_t pinCountToRun(CheckContext& context) {
  const std::vector<InputCount> counts = inputCountsToCover(context);
  for (const InputCount& count : counts)
    if (count.inputs > 0) return count.pinCount;
  return counts.empty() ? -1 : counts.front().pinCount;
}

void checkFixedInputsTakeEffect(CheckContext& context) {
  InstanceSetup setup;
  setup.pinCount = pinCountToRun(context);
  if (setup.pinCount < 0) {
    if (!context.failed()) context.skip("no pin count gives the module every pin it describes");
    return;
  }
  setup.bufferSamples = blockSamples;
  setup.blockSize = blockSamples;
  setup.sampleRate = sampleRateHz;
  auto probe = createInstance(context, setup);
  if (!probe) return;
  const std::vector<DescribedPin> descriptions = probe->descriptions();
  const std::vector<HostPin> layout = layOutPinsForCount(descriptions, setup.pinCount);
  const std::vector<int32_t> fixedInputs = valuedFixedInputs(descriptions, layout);
  const size_t inputCount = probe->inputPositions().size();
  if (probe->outputPositions().empty()) {
    context.skip("the module has no audio output");
    return;
  }
  probe.reset();
  if (fixedInputs.empty()) {
    context.skip("the module has no fixed input a host can set");
    return;
  }

  std::vector<BlockInputs> blocks(static_cast<size_t>(runBlocks), BlockInputs(inputCount));
  for (BlockInputs& block : blocks)
    for (std::vector<float>& samples : block) {
      samples.resize(static_cast<size_t>(blockSamples));
      for (float& sample : samples) sample = context.pickSample();
    }

  context.during("every fixed input at its default");
  const std::vector<float> atDefaults = runWith(context, setup, blocks, -1, 0);
  for (int32_t d : fixedInputs) {
    const DescribedPin& pin = descriptions[static_cast<size_t>(d)];
    int32_t position = d;
    for (const HostPin& placed : layout)
      if (placed.description == d) position = placed.position;
    const std::string named = "fixed input pin " + std::to_string(position) + " '" + pin.name + "'";
    double defaultValue = 0;
    describedDefault(pin, defaultValue);
    const std::vector<double> values = otherValues(pin, defaultValue);
    std::string tried;
    bool changed = false;
    for (double value : values) {
      context.during(named + " set to " + valueText(value) + " after Open");
      tried += (tried.empty() ? "" : ", ") + valueText(value);
      if (!sameOutputs(runWith(context, setup, blocks, d, value), atDefaults)) {
        context.note(named + ": " + valueText(value) + " changed the output");
        changed = true;
        break;
      }
    }
    if (!changed && !values.empty())
      context.fail(named + ": no value other than its default " + valueText(defaultValue) +
                   " changed any output (" + tried + " tried); read after Open, or never?");
  }
}

}  // namespace

void addFixedInputChecks(std::vector<Check>& checks) {
  checks.push_back({"fixed-inputs.take-effect",
                    "every fixed input, written after Open and before the first process call, changes the output for "
                    "some value other than its default",
                    checkFixedInputsTakeEffect, CheckKind::Robustness});
  checks.back().parameters = {{"values", "half and double the default, 0, 1 and -1, those its type holds"},
                              {"block size", std::to_string(blockSamples)},
                              {"sample rate", numberText(sampleRateHz) + " Hz"},
                              {"blocks per value", std::to_string(runBlocks)}};
}
