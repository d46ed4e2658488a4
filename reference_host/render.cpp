/*
 * Runs one module as a patch of one. Both `render` overloads end in the one taking a factory
 * function, which copies the settings across and gives renderPatch a callback that builds the
 * wiring from the pins the module describes. Module 0's rendering is then moved back to the
 * caller. CollectedSamples is a sink that appends each block to its vectors.
 */
#include "reference_host/render.h"

#include "reference_host/patch_render.h"

namespace {

// The patch a one-module render is: the signals on the audio inputs in order, every audio
// output tapped. The module must take every signal and give at least one output.
WirePatch sourcesInOrder(size_t signals, int32_t moduleIndex) {
  // Captures by value, because the callback runs after sourcesInOrder has returned.
  return [signals, moduleIndex](const std::vector<const std::vector<DescribedPin>*>& all, PatchWiring& wiring,
                                std::string& error) {
    const std::vector<DescribedPin>& descriptions = *all[0];
    const std::vector<HostPin> layout = layOutPins(descriptions, static_cast<int32_t>(signals));
    size_t inputs = 0;
    bool outputs = false;
    // Counts positions rather than descriptions, so an input laid out three times can take three
    // signals.
    for (const HostPin& pin : layout) {
      inputs += descriptions[static_cast<size_t>(pin.description)].isAudioInput() ? 1 : 0;
      outputs = outputs || descriptions[static_cast<size_t>(pin.description)].isAudioOutput();
    }
    if (inputs < signals) {
      error = "module " + std::to_string(moduleIndex) + " takes " + std::to_string(inputs) + " audio input" +
              (inputs == 1 ? "" : "s") + ", not " + std::to_string(signals);
      return false;
    }
    if (!outputs) {
      error = "module " + std::to_string(moduleIndex) + " has no audio output to render";
      return false;
    }
    // Signal i on the i-th audio input position, grouped by the description each position is.
    PatchModuleWiring module;
    // Positions of descriptions 0, 1, 1 with three signals give description 0 the feed 0 and
    // description 1 the feeds 1 and 2. Grouping looks only at the last entry, so it relies on
    // positions of one description being adjacent. Positions beyond the last signal get no feed.
    int32_t next = 0;
    for (const HostPin& pin : layout) {
      if (!descriptions[static_cast<size_t>(pin.description)].isAudioInput() || static_cast<size_t>(next) >= signals)
        continue;
      if (module.inputs.empty() || module.inputs.back().description != pin.description)
        module.inputs.push_back({pin.description, {}});
      module.inputs.back().feeds.push_back({next++, -1, -1});
    }
    wiring.modules = {module};
    wiring.order = {0};
    for (const HostPin& pin : layout)
      if (descriptions[static_cast<size_t>(pin.description)].isAudioOutput() && !pin.repeated)
        wiring.taps.push_back({0, pin.description});
    // The second number here is the ordinal of the input position, whereas in a tap it is a
    // description index.
    for (size_t i = 0; i < signals; ++i) wiring.watchedInputs.push_back({0, static_cast<int32_t>(i)});
    return true;
  };
}

}  // namespace

bool CollectedSamples::block(int64_t, int32_t count, const std::vector<const float*>& inputSamples,
                             const std::vector<const float*>& outputSamples, std::string&) {
  // The first block creates the vectors; later blocks of the same width keep what they hold.
  // Samples are copied, so the pointers need only last for this call.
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
  const std::vector<PatchModule> modules = {{"module", makeModule, settings.moduleIndex, settings.fixedInputs}};
  PatchSettings patchSettings;
  patchSettings.sampleRateHz = settings.sampleRateHz;
  patchSettings.blockSizeSamples = settings.blockSizeSamples;
  patchSettings.samples = settings.samples;
  patchSettings.progress = settings.progress;
  PatchRendering patch;
  const bool rendered = renderPatch(modules, signals, sourcesInOrder(signals.size(), settings.moduleIndex),
                                    patchSettings, sink, patch, error);
  // Also runs after a failed render, so the caller gets whatever was filled in; the check covers a
  // failure that left no module entry.
  if (!patch.modules.empty()) rendering = std::move(patch.modules[0].rendering);
  // Must follow the move, which would overwrite the flag.
  rendering.settingRefused = patch.refusedModule >= 0;
  return rendered;
}
