// A patch's pin names against its modules' descriptions: which description each connection,
// automation, setting and tap means, and the host position each connected pin takes. Pure: the
// descriptions come from the modules' instances, made wherever module code may run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host_kit/pin_layout.h"
#include "reference_host/patch/patch_file.h"

// Each vector below runs parallel to the patch's own.
struct ResolvedModule {
  // The audio sources HostedInstance::open lays the pins out for: one per audio input the module
  // describes outside a repeating group, and one per connection a repeating last input takes.
  int32_t audioSources = 0;
  std::vector<HostPin> pins;  // layOutPins(descriptions, audioSources)
};

struct ResolvedConnection {
  int32_t inputDescription = 0;  // of the `to` module
  int32_t inputPosition = 0;     // in that module's `pins`
  int32_t repeat = 0;            // a repeating input's connections count 0, 1, ... in file order
  int32_t outputDescription = -1;  // of the `from` module; -1 for a source
  int32_t outputPosition = -1;
};

struct ResolvedAutomation {
  int32_t description = 0;     // the fixed input
  std::vector<double> values;  // each keyframe's, read as the pin's type reads it
};

struct ResolvedTap {
  int32_t outputDescription = 0;
  int32_t outputPosition = 0;
};

struct ResolvedPatch {
  std::vector<ResolvedModule> modules;
  std::vector<ResolvedConnection> connections;
  std::vector<ResolvedAutomation> automations;
  std::vector<ResolvedTap> taps;
};

// `descriptions` holds each module's pin descriptions, in the patch's order. Refused, with one
// line naming the place in the patch: an unknown pin; a connection from an input or to an output,
// or to or from a pin that is not audio (a fixed input takes a value: set or automation); an input
// fed twice that does not repeat; a pin the host holds no buffer for; automation of anything but a
// fixed input, or a pin automated twice; a setting or keyframe value outside its type's range
// (readFixedValue); a tap of anything but an audio output. What else a fixed input must be to take
// a value (a variable of its own, no repeating group) HostedInstance::chooseValues checks.
bool resolvePatchPins(const PatchFile& patch, const std::vector<std::vector<DescribedPin>>& descriptions,
                      ResolvedPatch& resolved, std::string& error);
