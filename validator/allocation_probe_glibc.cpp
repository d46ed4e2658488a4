// modhost's own malloc and relatives. The executable's definitions come first in the dynamic
// symbol lookup, so the C++ runtime and every library the validator loads allocate through
// them; each forwards to glibc's implementation after counting. While module code runs, what
// each block takes and gives back is counted too, by its usable size.
#include <malloc.h>

#include <cstddef>

#include "validator/allocation_probe.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);
}

namespace {
void* taken(void* pointer) {
  if (pointer != nullptr && AllocationProbe::countingModuleCode()) AllocationProbe::recordTaken(malloc_usable_size(pointer));
  return pointer;
}
}  // namespace

extern "C" {

void* malloc(size_t size) {
  AllocationProbe::record();
  return taken(__libc_malloc(size));
}
void* calloc(size_t count, size_t size) {
  AllocationProbe::record();
  return taken(__libc_calloc(count, size));
}
void* realloc(void* pointer, size_t size) {
  AllocationProbe::record();
  if (!AllocationProbe::countingModuleCode()) return __libc_realloc(pointer, size);
  const size_t before = pointer != nullptr ? malloc_usable_size(pointer) : 0;
  void* moved = __libc_realloc(pointer, size);
  // A null answer with a size left the block as it was; with none it freed it.
  if (pointer != nullptr && (moved != nullptr || size == 0)) AllocationProbe::recordGivenBack(before);
  return taken(moved);
}
void free(void* pointer) {
  if (pointer != nullptr && AllocationProbe::countingModuleCode())
    AllocationProbe::recordGivenBack(malloc_usable_size(pointer));
  __libc_free(pointer);
}
void* memalign(size_t alignment, size_t size) {
  AllocationProbe::record();
  return taken(__libc_memalign(alignment, size));
}
void* aligned_alloc(size_t alignment, size_t size) {
  AllocationProbe::record();
  return taken(__libc_memalign(alignment, size));
}
int posix_memalign(void** result, size_t alignment, size_t size) {
  AllocationProbe::record();
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return 22;  // EINVAL
  void* pointer = __libc_memalign(alignment, size);
  if (pointer == nullptr) return 12;  // ENOMEM
  *result = taken(pointer);
  return 0;
}
}

namespace AllocationProbe {
bool available() { return true; }
bool seesFrees() { return true; }
std::string coverage() { return "every malloc, calloc, realloc and aligned allocation in the process"; }
void watchLibrary(void*) {}
}  // namespace AllocationProbe
