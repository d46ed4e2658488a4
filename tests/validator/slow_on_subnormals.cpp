// Fault: a sample whose input or product is subnormal costs 1 us of spinning, as a processor
// that takes a slow path for them would; ordinary samples cost what the product costs.
#include <cmath>
#include <new>

#include "tests/validator/busy_wait.h"
#include "tests/validator/faulty_module.h"

namespace {
bool subnormalAt(const Module& module, int32_t k) {
  if (module.outputBuffer != nullptr && std::fpclassify(module.outputBuffer[k]) == FP_SUBNORMAL) return true;
  for (int32_t input = 0; input < module.inputCount; ++input)
    if (std::fpclassify(module.inputBuffers[input][k]) == FP_SUBNORMAL) return true;
  return false;
}

extern "C" void TANVELLE_CDECL processSlowlyOnSubnormals(void* object, int32_t start, int32_t count) noexcept {
  processProduct(object, start, count);
  const Module& module = Module::fromObject(object);
  if (start < 0 || module.inputBufferMissing || (module.inputCount > 0 && module.inputBuffers == nullptr)) return;
  for (int32_t k = start; k < start + count; ++k)
    if (subnormalAt(module, k)) spinFor(1000);
}
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) ModuleWithRoutine<processSlowlyOnSubnormals>(callback, hostHandle);
}
