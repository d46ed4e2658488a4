// Where the allocator cannot be watched: under AddressSanitizer, which replaces it itself.
#include "validator/allocation_probe.h"

namespace AllocationProbe {
bool available() { return false; }
std::string coverage() {
  return "allocations cannot be seen in a build with AddressSanitizer, which owns the allocator";
}
void watchLibrary(void*) {}
}  // namespace AllocationProbe
