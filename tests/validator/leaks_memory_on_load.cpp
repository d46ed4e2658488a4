// Fault: every load allocates a few KiB that the unload never frees, as a statically linked
// runtime's start-up allocations can be.
#include <cstdlib>
#include <cstring>
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
void* allocateForGood() {
  constexpr size_t bytes = 4096;
  void* block = std::malloc(bytes);
  if (block != nullptr) std::memset(block, 1, bytes);
  return block;
}
// Volatile, or the compiler would drop an allocation nothing reads.
[[maybe_unused]] void* volatile keptForGood = allocateForGood();
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) Module(callback, hostHandle);
}
