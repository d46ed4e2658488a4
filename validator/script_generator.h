// Host scripts drawn at random within the contract, for fuzzing a module library: every script
// a seed gives parses and plays, so that whatever fails is the module's.
#pragma once

#include <cstdint>

#include "validator/host_script.h"

namespace script_generator {

inline constexpr int32_t mostActions = 64;
inline constexpr int32_t mostInstances = 3;

// The script seed `seed` gives, always the same one, for module `module`. Instances are made,
// described, opened and closed in legal orders and interleaved; an audio input is filled only
// at positions 1 to pins - 1 of the count its buffers are laid out for.
HostScript generate(uint64_t seed, int32_t module);

// The seed of script `index` of a run started from `seed`.
uint64_t scriptSeed(uint64_t seed, uint64_t index);

}  // namespace script_generator
