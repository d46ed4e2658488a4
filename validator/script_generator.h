// Host scripts drawn at random within the contract, for fuzzing a module library: every script
// a seed gives parses and plays, so that whatever fails is the module's.
#pragma once

#include <cstdint>

#include "validator/host_script.h"
#include "validator/module_shape.h"

namespace script_generator {

inline constexpr int32_t mostActions = 64;
inline constexpr int32_t mostInstances = 3;

// The script seed `seed` gives, always the same one, for module `module` of `shape`. Instances
// are made, described, opened and closed in legal orders and interleaved; an audio input is
// filled, and a fixed input set, only where the shape has one at the pin count the instance's
// buffers are laid out for.
HostScript generate(uint64_t seed, int32_t module, const ModuleShape& shape);
// For a module shaped as the multiplier.
HostScript generate(uint64_t seed, int32_t module);

// The seed of script `index` of a run started from `seed`.
uint64_t scriptSeed(uint64_t seed, uint64_t index);

}  // namespace script_generator
