// The input language of host_script_fuzzer: bytes read as host actions, so that every input
// is a host script (validator/host_script.h) that parses and prints back, and a finding is a
// script a person can keep. Each action is a byte choosing its kind, a byte choosing which live
// instance it acts on, and one byte per field: a value from the field's palette of values that
// matter (the next call's start, the block size, an input of the instance, 0, 1, NaN, ...), or
// 0xFF followed by four bytes of the value itself. Actions that cannot come at that point of a
// script (a seventeenth make, a call before Open) are left out or become what makes them
// possible, so mutated bytes still mean a script.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "validator/host_script.h"

namespace script_decoder {

// A fuzz input's bounds: enough for several instances winding down at once, few enough that
// an input plays in milliseconds.
inline constexpr int32_t mostActions = 128;
inline constexpr int32_t mostInstances = 4;

// The script the bytes stand for: at least one action, every action's line its place in the
// printed text, host_script::parse(host_script::print(script)) giving it back.
HostScript decode(std::span<const uint8_t> bytes);

// Bytes that decode to the actions of `script`, a parsed one (a seed for the fuzzer); nothing
// when the script is past the bounds above or makes a module other than 0.
std::optional<std::vector<uint8_t>> encode(const HostScript& script);

}  // namespace script_decoder
