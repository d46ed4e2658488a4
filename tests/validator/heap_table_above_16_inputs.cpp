// Fault: past 16 inputs the running routine gathers its input addresses into a table it
// allocates on each call, where fewer fit a table on the stack.
#include <cstdlib>
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
void* (*volatile allocate)(size_t) = std::malloc;
void (*volatile release)(void*) = std::free;

extern "C" void TANVELLE_CDECL processWithTableOnHeap(void* object, int32_t start, int32_t count) noexcept {
  Module& module = Module::fromObject(object);
  if (module.inputCount > 16) {
    void* table = allocate(sizeof(float*) * static_cast<size_t>(module.inputCount));
    processProduct(object, start, count);
    release(table);
    return;
  }
  processProduct(object, start, count);
}
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) ModuleWithRoutine<processWithTableOnHeap>(callback, hostHandle);
}
