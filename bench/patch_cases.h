// The patches the engine's own time is measured on, as the engine takes them: a chain of gains
// (one source into the first, each gain into the next) and a fan of sources into one multiplier,
// whose repeating input takes one source per repeat. The same shapes scripts/bench-render
// writes as patch files for modhost.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host_interface/interface_block.h"
#include "reference_host/input_signal.h"
#include "reference_host/patch_render.h"

struct BenchPatch {
  std::string name;
  std::vector<PatchModule> modules;
  PatchWiring wiring;
  std::vector<std::string> sourceTexts;  // in the syntax of render's -i
  // The audio sources each module is opened for: every audio input of these modules is fed.
  std::vector<int32_t> audioSources;
};

// `length` gains at gain 1, fed a sine, so no output settles and no gain idles.
BenchPatch gainChain(MakeModuleFunction gain, int32_t length);
// `width` square waves into the multiplier: each input is ±0.9, so every product is an
// ordinary number of one size and the module's time does not depend on which block it is.
BenchPatch multiplierFan(MakeModuleFunction multiplier, int32_t width);

// The patch's sources, made afresh (a signal is rendered once, from its start on). False with
// a one-line reason when a source text is refused.
bool sourcesOf(const BenchPatch& patch, double sampleRateHz, int64_t samples, std::vector<InputSignal>& signals,
               std::string& error);
// The wiring handed to renderPatch, its pins checked by name against what the modules describe.
WirePatch wiringOf(const BenchPatch& patch);
