// Renders a patch: one instance of a module with a signal on each audio input, driven block by
// block the way the host application drives it. A block is split where an input's status
// changes, so the event reaches the module on the sample it belongs to.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "reference_host/input_signal.h"
#include "host_kit/module_library.h"
#include "host_kit/pin_layout.h"
#include "reference_host/hosted_instance.h"
#include "reference_host/timeline.h"

struct RenderSettings {
  int32_t moduleIndex = 0;
  double sampleRateHz = 44100.0;
  int32_t blockSizeSamples = 1024;
  int64_t samples = 0;  // the length of the render
  std::vector<FixedInputSetting> fixedInputs;  // values in place of the described defaults
  std::function<void(int64_t clock)> progress;
};

// What a render was, besides its samples: the pins and the timeline.
struct Rendering {
  std::vector<int32_t> inputPositions;      // host positions of the connected inputs
  std::vector<int32_t> outputPositions;
  std::vector<std::string> outputNames;     // as the module describes them
  Timeline timeline;
  // The fixed inputs that started at 0 because their default reads as no value of their type.
  std::vector<DescribedPin> zeroedDefaults;
  // The render failed before Open because a fixed input setting was refused: the user's
  // mistake rather than the module's.
  bool settingRefused = false;
};

// Receives the samples of a render as they are made, one block at a time in clock order, so
// that nothing need hold a whole render.
class RenderSink {
 public:
  virtual ~RenderSink() = default;
  // Samples [clock, clock + count) of what each connected signal fed its pin (`inputs`, in
  // order) and of each audio output (`outputs`, in pin order). False, with a one-line reason,
  // stops the render.
  virtual bool block(int64_t clock, int32_t count, const std::vector<const float*>& inputs,
                     const std::vector<const float*>& outputs, std::string& error) = 0;
};

// Keeps every sample: for tests, and for renders short enough to hold.
struct CollectedSamples : RenderSink {
  std::vector<std::vector<float>> inputs, outputs;
  bool block(int64_t clock, int32_t count, const std::vector<const float*>& inputs,
             const std::vector<const float*>& outputs, std::string& error) override;
};

// Connects `signals` to the module's audio inputs in order; inputs left over get their
// description's default value as a constant. Fixed inputs get the value `fixedInputs` gives
// them, else their described default; a refused setting fails the render before Open, with
// `settingRefused` and the reason HostedInstance::chooseValues gives. `progress`, when set,
// hears the clock after each block. False with a one-line reason when the library creates no instance, the module cannot
// take the patch, or the sink stops it.
bool render(const ModuleLibrary& library, std::vector<InputSignal>& signals, const RenderSettings& settings,
            RenderSink& sink, Rendering& rendering, std::string& error);
// The same with a module made by `makeModule` directly, as a module linked into the host is.
bool render(MakeModuleFunction makeModule, std::vector<InputSignal>& signals, const RenderSettings& settings,
            RenderSink& sink, Rendering& rendering, std::string& error);
