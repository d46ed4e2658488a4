/*
 * Builds benchmark patches as plain data, then turns that data into the signals and the wiring
 * callback that a render takes. A module's index is its place in modules, wiring.modules and
 * audioSources alike, so the builders fill all three in step. Source texts stay unparsed until
 * sourcesOf runs, which lets one patch supply fresh signals for many renders.
 */
#include "bench/patch_cases.h"

#include "reference_host/signal_source.h"

namespace {

// Both modules describe their output first and their audio input second.
constexpr int32_t outputPin = 0;
constexpr int32_t inputPin = 1;

// A feed names either a source or a module with its pin; -1 marks the unused side.
PatchFeed fromSource(int32_t source) { return {source, -1, -1}; }
PatchFeed fromModule(int32_t module) { return {-1, module, outputPin}; }

}  // namespace

BenchPatch gainChain(MakeModuleFunction gain, int32_t length) {
  BenchPatch patch;
  patch.name = "chain";
  patch.sourceTexts = {"sine:440:0.8"};
  patch.wiring.modules.resize(static_cast<size_t>(length));
  for (int32_t g = 0; g < length; ++g) {
    patch.modules.push_back({"g" + std::to_string(g + 1), gain, 0, {{"Gain", "1.0"}}});
    // Gain 0 reads source 0 and gain 1 reads module 0, so ascending order runs each gain after its
    // feeder.
    patch.wiring.modules[static_cast<size_t>(g)].inputs = {{inputPin, {g == 0 ? fromSource(0) : fromModule(g - 1)}}};
    patch.wiring.order.push_back(g);
    patch.audioSources.push_back(1);
  }
  // Length 100 taps module 99; length must be at least 1, or the index would be -1.
  patch.wiring.taps = {{length - 1, outputPin}};
  return patch;
}

BenchPatch multiplierFan(MakeModuleFunction multiplier, int32_t width) {
  BenchPatch patch;
  patch.name = "fan";
  patch.modules = {{"product", multiplier, 0, {}}};
  patch.wiring.modules.resize(1);
  PatchInputWiring repeats{inputPin, {}};
  for (int32_t s = 0; s < width; ++s) {
    // Width 32 gives 100, 110, up to 410, so no two sources share a text.
    patch.sourceTexts.push_back("square:" + std::to_string(100 + 10 * s) + ":0.9");
    repeats.feeds.push_back(fromSource(s));
  }
  patch.wiring.modules[0].inputs = {repeats};
  patch.wiring.order = {0};
  patch.wiring.taps = {{0, outputPin}};
  patch.audioSources = {width};
  return patch;
}

bool sourcesOf(const BenchPatch& patch, double sampleRateHz, int64_t samples, std::vector<InputSignal>& signals,
               std::string& error) {
  signals = std::vector<InputSignal>(patch.sourceTexts.size());
  for (size_t s = 0; s < signals.size(); ++s) {
    SignalSource source;
    if (!parseSource(patch.sourceTexts[s], source, error) ||
        !buildSignal(source, sampleRateHz, samples, nullptr, signals[s], error))
      return false;
  }
  return true;
}

WirePatch wiringOf(const BenchPatch& patch) {
  // The patch is captured by reference, so it must outlive the returned callback.
  return [&patch](const std::vector<const std::vector<DescribedPin>*>& descriptions, PatchWiring& wiring,
                  std::string& error) {
    // The size test comes first to keep both pin lookups in range.
    for (const std::vector<DescribedPin>* pins : descriptions)
      if (pins->size() <= inputPin || (*pins)[outputPin].name != "Output" || (*pins)[inputPin].name != "Input") {
        error = "a module whose pins 0 and 1 are not Output and Input";
        return false;
      }
    wiring = patch.wiring;
    return true;
  };
}
