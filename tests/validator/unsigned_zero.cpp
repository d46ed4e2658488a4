// Fault: adds each product to a zeroed output, as an accumulating loop would, so that a product
// of -0 comes out +0. Every other sample is exact.
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
extern "C" void TANVELLE_CDECL processIntoZero(void* object, int32_t start, int32_t count) noexcept {
  processProduct(object, start, count);
  Module& module = Module::fromObject(object);
  if (module.outputBuffer == nullptr || start < 0) return;
  for (int32_t k = start; k < start + count; ++k) module.outputBuffer[k] = 0.0f + module.outputBuffer[k];
}
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) ModuleWithRoutine<processIntoZero>(callback, hostHandle);
}
