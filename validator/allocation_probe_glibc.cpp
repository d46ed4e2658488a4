// modhost's own malloc and relatives. The executable's definitions come first in the dynamic
// symbol lookup, so the C++ runtime and every library the validator loads allocate through
// them; each forwards to glibc's implementation after counting.
#include <cstddef>

#include "validator/allocation_probe.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);

void* malloc(size_t size) {
  AllocationProbe::record();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  AllocationProbe::record();
  return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
  AllocationProbe::record();
  return __libc_realloc(pointer, size);
}
void* memalign(size_t alignment, size_t size) {
  AllocationProbe::record();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  AllocationProbe::record();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** result, size_t alignment, size_t size) {
  AllocationProbe::record();
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return 22;  // EINVAL
  void* pointer = __libc_memalign(alignment, size);
  if (pointer == nullptr) return 12;  // ENOMEM
  *result = pointer;
  return 0;
}
}

namespace AllocationProbe {
bool available() { return true; }
std::string coverage() { return "every malloc, calloc, realloc and aligned allocation in the process"; }
void watchLibrary(void*) {}
}  // namespace AllocationProbe
