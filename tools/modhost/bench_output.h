// The audio output `modhost bench --output` names: the pin whose buffer leads the bench's
// layout and whose name the result line carries.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host_kit/pin_layout.h"

// The audio outputs a host holds a position for, as "0 'Output', 3 'Tail'"; empty for none.
std::string benchableOutputs(const std::vector<DescribedPin>& descriptions);

// The description `given` names, by name or description index, or with `given` empty the first
// audio output. False with one line that names `given` and the outputs there are when it names
// no pin, one that is no audio output, or one the host holds no position for. Call it only for
// a module with some audio output (benchableOutputs not empty).
bool chooseBenchOutput(const std::vector<DescribedPin>& descriptions, const std::string& given, size_t& chosen,
                       std::string& error);
