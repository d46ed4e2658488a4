// Renders a patch: instances of any number of modules, each output feeding any inputs, driven
// block by block with one clock for all, the way the host application drives them. In each
// block every module runs after the modules that feed it, so what an output wrote in a block
// is what the inputs it feeds take in that block, and a status the module reports for the
// output reaches each of those inputs as a PinStatusChange on the same sample. A module that
// asked to idle gets no process calls until an input's status changes; its outputs keep their
// last block. A fixed input automated over time gets its new value between two process calls
// on the sample the value belongs to, told by a ChangedOnce on the pin. Rendering one module
// with its sources on its inputs in order is the patch of one module (reference_host/render.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host_kit/module_library.h"
#include "host_kit/pin_layout.h"
#include "reference_host/hosted_instance.h"
#include "reference_host/input_signal.h"
#include "reference_host/render.h"
#include "reference_host/timeline.h"

struct PatchModule {
  std::string name;
  MakeModuleFunction makeModule = nullptr;
  int32_t moduleIndex = 0;
  std::vector<FixedInputSetting> settings;  // values in place of the described defaults
};

// What feeds one audio input: a source, or a module's audio output by its description index.
struct PatchFeed {
  int32_t source = -1;
  int32_t module = -1;
  int32_t output = -1;
};

// The feeds of one audio input description, in the order its pins take them: one for an input
// that does not repeat, one per repeat for a repeating last input.
struct PatchInputWiring {
  int32_t description = 0;
  std::vector<PatchFeed> feeds;
};

// A fixed input's value from `clock` on, until the next keyframe. A linear keyframe ramps to its
// value from the one before, a new value every `every` samples of the ramp (the block size
// when 0); a held one jumps to it on its sample.
struct Keyframe {
  int64_t clock = 0;
  double value = 0;
  bool linear = false;
};
struct PatchAutomation {
  int32_t description = 0;  // the fixed input's
  std::vector<Keyframe> keyframes;  // by clock, strictly increasing
  int32_t every = 0;
};

struct PatchModuleWiring {
  std::vector<PatchInputWiring> inputs;  // audio inputs fed; any other holds its default
  std::vector<PatchAutomation> automations;
};

// An output the render hands to the sink, by module and description index.
struct PatchTap {
  int32_t module = 0;
  int32_t output = 0;
};

struct PatchWiring {
  std::vector<PatchModuleWiring> modules;  // as the patch's modules
  std::vector<int32_t> order;              // the modules in running order: each after its feeders
  std::vector<PatchTap> taps;
  // Inputs whose samples the sink hears too (the signals fed them), by module and the ordinal
  // of the audio input position: what a one-module render plots beside its outputs.
  std::vector<PatchTap> watchedInputs;
};

// Wires the patch once every instance is made and has described its pins (`descriptions`, as
// the modules): false with a one-line reason when the patch does not fit the modules.
using WirePatch = std::function<bool(const std::vector<const std::vector<DescribedPin>*>& descriptions,
                                     PatchWiring& wiring, std::string& error)>;

struct PatchSettings {
  double sampleRateHz = 44100.0;
  int32_t blockSizeSamples = 1024;
  int64_t samples = 0;
  std::function<void(int64_t clock)> progress;
};

// What each module's part in a render was.
struct PatchModuleRendering {
  Rendering rendering;        // its pins, its timeline, its zeroed defaults
  double secondsInModule = 0;  // the time its process calls and events took, estimated
  int64_t processCalls = 0;
};
struct PatchRendering {
  std::vector<PatchModuleRendering> modules;
  std::vector<int32_t> tapPositions;  // each tap's output, as its module's host position
  int32_t refusedModule = -1;  // whose fixed-input setting or automation was refused (settingRefused)
  bool wiringRefused = false;  // the patch does not fit its modules: the patch's fault
};

// Makes, describes, wires, chooses values for and opens every module in the patch's order,
// then renders `settings.samples` samples into `sink`: the taps as its outputs, the watched
// inputs as its inputs. False with a one-line reason when a library makes no instance, the
// wiring or a fixed-input setting is refused, or the sink stops the render.
bool renderPatch(const std::vector<PatchModule>& modules, std::vector<InputSignal>& sources, const WirePatch& wire,
                 const PatchSettings& settings, RenderSink& sink, PatchRendering& rendering, std::string& error);
