// Fault: the running routine allocates (and frees) scratch memory on every call.
#include <cstdlib>
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
// Called through volatile pointers so that the compiler cannot drop the pair.
void* (*volatile allocate)(size_t) = std::malloc;
void (*volatile release)(void*) = std::free;

extern "C" void TANVELLE_CDECL processWithScratch(void* object, int32_t start, int32_t count) noexcept {
  void* scratch = allocate(256);
  processProduct(object, start, count);
  release(scratch);
}
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) ModuleWithRoutine<processWithScratch>(callback, hostHandle);
}
