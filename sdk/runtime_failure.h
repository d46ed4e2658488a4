// What a module library does where the C++ runtime would throw: it ends the host's process at
// once, at a trap instruction in the library. A module reports its own failures by its answers
// and is built without exceptions, so there is no handler anywhere to throw to; nothing of the
// runtime's runs and nothing is written, and a host that guards its calls into plug-ins sees
// a fault in this library. Used by library_allocation.cpp and runtime_error_paths.cpp only.
#pragma once

namespace tanvelle {

[[noreturn]] inline void runtimeFailure() noexcept { __builtin_trap(); }

}  // namespace tanvelle
