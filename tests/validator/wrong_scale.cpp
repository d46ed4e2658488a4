// Fault: the output is scaled by 10^N instead of 10^(N-1).
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
extern "C" void TANVELLE_CDECL processTenTimesTooLoud(void* object, int32_t start, int32_t count) noexcept {
  // The product is written first and then scaled in place, so a sample of 0.5 leaves as 5.0, while
  // a sample of zero stays zero and does not show the fault.
  processProduct(object, start, count);
  Module& module = Module::fromObject(object);
  if (module.outputBuffer == nullptr || start < 0) return;
  for (int32_t k = start; k < start + count; ++k) module.outputBuffer[k] *= 10.0f;
}
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) ModuleWithRoutine<processTenTimesTooLoud>(callback, hostHandle);
}
