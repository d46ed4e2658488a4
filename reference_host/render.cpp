#include "reference_host/render.h"

#include <algorithm>
#include <cstdlib>

#include "host_interface/pin_description.h"
#include "reference_host/hosted_instance.h"
#include "reference_host/waveforms.h"

namespace {

struct PendingStatus {
  int32_t offset;  // in the block
  int32_t position;
  int32_t status;
};

// An unconnected input holds its default value, "0" or whatever number the module gave.
InputSignal defaultSignal(const DescribedPin& description) {
  const char* text = description.defaultValue.c_str();
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  InputSignal signal;
  signal.append(0, std::make_unique<ConstantLevel>(end != text && *end == '\0' ? static_cast<float>(value) : 0.0f));
  return signal;
}

std::vector<PendingStatus> statusesInBlock(const std::vector<InputSignal*>& signals,
                                           const std::vector<int32_t>& positions, int64_t clock,
                                           int32_t length) {
  std::vector<PendingStatus> pending;
  for (size_t i = 0; i < signals.size(); ++i) {
    if (clock == 0) pending.push_back({0, positions[i], signals[i]->initialStatus()});
    for (const StatusChange& change : signals[i]->changesIn(clock, clock + length))
      pending.push_back({static_cast<int32_t>(change.clock - clock), positions[i], change.status});
  }
  std::stable_sort(pending.begin(), pending.end(),
                   [](const PendingStatus& a, const PendingStatus& b) { return a.offset < b.offset; });
  return pending;
}

// The module must take every signal and give at least one output.
bool patchFits(const HostedInstance& instance, size_t signals, int32_t moduleIndex, std::string& error) {
  const size_t inputs = instance.audioInputPositions().size();
  if (inputs < signals) {
    error = "module " + std::to_string(moduleIndex) + " takes " + std::to_string(inputs) + " audio input" +
            (inputs == 1 ? "" : "s") + ", not " + std::to_string(signals);
    return false;
  }
  if (instance.audioOutputPositions().empty()) {
    error = "module " + std::to_string(moduleIndex) + " has no audio output to render";
    return false;
  }
  return true;
}

// The signal behind every audio input: the user's, in order, then the defaults, which are
// kept in `defaults`.
std::vector<InputSignal*> connectSignals(const HostedInstance& instance, std::vector<InputSignal>& signals,
                                         std::vector<InputSignal>& defaults) {
  const std::vector<int32_t> inputs = instance.audioInputPositions();
  defaults.reserve(inputs.size());
  std::vector<InputSignal*> fed;
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (i < signals.size()) {
      fed.push_back(&signals[i]);
      continue;
    }
    defaults.push_back(defaultSignal(instance.descriptionOf(instance.pins()[inputs[i]])));
    fed.push_back(&defaults.back());
  }
  return fed;
}

// One block of `length` samples from `clock` on: the inputs rendered into their buffers and
// the process calls split where a status changes. The connected inputs are kept in
// `inputCopies`, since a module may write into its input buffers.
void renderBlock(HostedInstance& instance, const std::vector<InputSignal*>& fed, int64_t clock, int32_t length,
                 std::vector<std::vector<float>>& inputCopies) {
  const std::vector<int32_t> inputs = instance.audioInputPositions();
  instance.startBlock(clock);
  for (size_t i = 0; i < fed.size(); ++i) {
    float* buffer = instance.buffer(inputs[i]);
    fed[i]->render(clock, length, buffer);
    if (i < inputCopies.size()) std::copy_n(buffer, length, inputCopies[i].begin());
  }
  int32_t done = 0;
  for (const PendingStatus& status : statusesInBlock(fed, inputs, clock, length)) {
    instance.process(done, status.offset - done);
    done = status.offset;
    instance.sendPinStatus(status.position, status.status, status.offset);
  }
  instance.process(done, length - done);
}

}  // namespace

bool CollectedSamples::block(int64_t, int32_t count, const std::vector<const float*>& inputSamples,
                             const std::vector<const float*>& outputSamples, std::string&) {
  inputs.resize(inputSamples.size());
  outputs.resize(outputSamples.size());
  for (size_t i = 0; i < inputSamples.size(); ++i) inputs[i].insert(inputs[i].end(), inputSamples[i], inputSamples[i] + count);
  for (size_t o = 0; o < outputSamples.size(); ++o)
    outputs[o].insert(outputs[o].end(), outputSamples[o], outputSamples[o] + count);
  return true;
}

bool render(const ModuleLibrary& library, std::vector<InputSignal>& signals, const RenderSettings& settings,
            RenderSink& sink, Rendering& rendering, std::string& error) {
  return render(library.makeModule, signals, settings, sink, rendering, error);
}

bool render(MakeModuleFunction makeModule, std::vector<InputSignal>& signals, const RenderSettings& settings,
            RenderSink& sink, Rendering& rendering, std::string& error) {
  rendering = Rendering();
  auto instance = HostedInstance::create(makeModule, settings.moduleIndex, error);
  if (!instance) return false;
  if (!instance->chooseValues(settings.fixedInputs, error)) {
    rendering.settingRefused = true;
    return false;
  }
  instance->open(static_cast<int32_t>(signals.size()), settings.sampleRateHz, settings.blockSizeSamples);
  if (!patchFits(*instance, signals.size(), settings.moduleIndex, error)) return false;
  for (int32_t d : instance->unreadableDefaults()) rendering.zeroedDefaults.push_back(instance->descriptions()[d]);

  std::vector<InputSignal> defaults;
  const std::vector<InputSignal*> fed = connectSignals(*instance, signals, defaults);
  const std::vector<int32_t> inputs = instance->audioInputPositions();
  rendering.outputPositions = instance->audioOutputPositions();
  for (int32_t position : rendering.outputPositions)
    rendering.outputNames.push_back(instance->descriptionOf(instance->pins()[position]).name);
  rendering.inputPositions.assign(inputs.begin(), inputs.begin() + static_cast<long>(signals.size()));

  // One block of everything at a time: the memory a render takes does not grow with its length.
  std::vector<std::vector<float>> inputCopies(signals.size(), std::vector<float>(static_cast<size_t>(settings.blockSizeSamples)));
  std::vector<const float*> inputSamples, outputSamples;
  for (const auto& copy : inputCopies) inputSamples.push_back(copy.data());
  // An idle instance's buffer still holds what it last wrote, and that is what it outputs.
  for (int32_t position : rendering.outputPositions) outputSamples.push_back(instance->buffer(position));

  for (int64_t clock = 0; clock < settings.samples; clock += settings.blockSizeSamples) {
    const auto length = static_cast<int32_t>(std::min<int64_t>(settings.blockSizeSamples, settings.samples - clock));
    renderBlock(*instance, fed, clock, length, inputCopies);
    if (!sink.block(clock, length, inputSamples, outputSamples, error)) return false;
    if (settings.progress) settings.progress(clock + length);
  }
  rendering.timeline = instance->timeline();
  return true;
}
