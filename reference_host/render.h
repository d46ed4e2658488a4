// Renders a patch: one instance of a module with a signal on each audio input, driven block by
// block the way the host application drives it. A block is split where an input's status
// changes, so the event reaches the module on the sample it belongs to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reference_host/input_signal.h"
#include "host_kit/module_library.h"
#include "reference_host/timeline.h"

struct RenderSettings {
  int32_t moduleIndex = 0;
  double sampleRateHz = 44100.0;
  int32_t blockSizeSamples = 1024;
  int64_t samples = 0;  // the length of the render
};

struct Rendering {
  std::vector<std::vector<float>> inputs;   // what each connected signal fed its pin
  std::vector<std::vector<float>> outputs;  // each audio output, in pin order
  std::vector<int32_t> inputPositions;      // host positions of the connected inputs
  std::vector<int32_t> outputPositions;
  std::vector<std::string> outputNames;     // as the module describes them
  Timeline timeline;
};

// Connects `signals` to the module's audio inputs in order; inputs left over get their
// description's default value as a constant. False with a one-line reason when the library
// creates no instance or the module cannot take the patch.
bool render(const ModuleLibrary& library, std::vector<InputSignal>& signals,
            const RenderSettings& settings, Rendering& rendering, std::string& error);
