// Where the allocator cannot be watched: under AddressSanitizer or ThreadSanitizer, which
// replace it themselves.
#include "validator/allocation_probe.h"

namespace AllocationProbe {
bool available() { return false; }
// Frees go unseen: a block the module gives back cannot be told from one it keeps.
bool seesFrees() { return false; }
std::string coverage() {
  return "allocations cannot be seen in a build with a sanitizer, which owns the allocator";
}
void watchLibrary(void*) {}
}  // namespace AllocationProbe
