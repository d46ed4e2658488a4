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

// One block of `length` samples from `clock` on: the inputs rendered into their buffers, the
// process calls split where a status changes, and the outputs kept.
void renderBlock(HostedInstance& instance, const std::vector<InputSignal*>& fed, int64_t clock, int32_t length,
                 Rendering& rendering) {
  const std::vector<int32_t> inputs = instance.audioInputPositions();
  instance.startBlock(clock);
  for (size_t i = 0; i < fed.size(); ++i) {
    float* buffer = instance.buffer(inputs[i]);
    fed[i]->render(clock, length, buffer);
    if (i < rendering.inputs.size()) std::copy_n(buffer, length, rendering.inputs[i].begin() + clock);
  }
  int32_t done = 0;
  for (const PendingStatus& status : statusesInBlock(fed, inputs, clock, length)) {
    instance.process(done, status.offset - done);
    done = status.offset;
    instance.sendPinStatus(status.position, status.status, status.offset);
  }
  instance.process(done, length - done);
  // An idle instance's buffer still holds what it last wrote, and that is what it outputs.
  for (size_t o = 0; o < rendering.outputPositions.size(); ++o)
    std::copy_n(instance.buffer(rendering.outputPositions[o]), length, rendering.outputs[o].begin() + clock);
}

}  // namespace

bool render(const ModuleLibrary& library, std::vector<InputSignal>& signals, const RenderSettings& settings,
            Rendering& rendering, std::string& error) {
  auto instance = HostedInstance::create(library, settings.moduleIndex, error);
  if (!instance) return false;
  instance->open(static_cast<int32_t>(signals.size()), settings.sampleRateHz, settings.blockSizeSamples);
  if (!patchFits(*instance, signals.size(), settings.moduleIndex, error)) return false;

  std::vector<InputSignal> defaults;
  const std::vector<InputSignal*> fed = connectSignals(*instance, signals, defaults);
  const std::vector<int32_t> inputs = instance->audioInputPositions();
  rendering = Rendering();
  rendering.outputPositions = instance->audioOutputPositions();
  for (int32_t position : rendering.outputPositions)
    rendering.outputNames.push_back(instance->descriptionOf(instance->pins()[position]).name);
  rendering.inputPositions.assign(inputs.begin(), inputs.begin() + static_cast<long>(signals.size()));
  rendering.inputs.assign(signals.size(), std::vector<float>(static_cast<size_t>(settings.samples)));
  rendering.outputs.assign(rendering.outputPositions.size(), std::vector<float>(static_cast<size_t>(settings.samples)));

  for (int64_t clock = 0; clock < settings.samples; clock += settings.blockSizeSamples) {
    const auto length = static_cast<int32_t>(std::min<int64_t>(settings.blockSizeSamples, settings.samples - clock));
    renderBlock(*instance, fed, clock, length, rendering);
  }
  rendering.timeline = instance->timeline();
  return true;
}
