// How much memory the process holds right now, for telling a leak from steady use.
#pragma once

#include <cstdint>
#include <string>

namespace MemoryInUse {
int64_t bytes();
// What bytes() measures, for the check's output.
std::string measure();
}  // namespace MemoryInUse
