// Fault: the product runs in whole passes of four samples, the last one reading up to three
// samples past the range (and past the buffer's end when the range ends there), though it
// writes only the range.
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
extern "C" void TANVELLE_CDECL processInWholePasses(void* object, int32_t start, int32_t count) noexcept {
  processProduct(object, start, count);
  Module& module = Module::fromObject(object);
  if (module.inputBuffers == nullptr || module.inputCount == 0 || start < 0 || count <= 0) return;
  const int32_t passEnd = start + (count + 3) / 4 * 4;
  volatile float sink = 1.0f;
  for (int32_t input = 0; input < module.inputCount; ++input) {
    const float* samples = module.inputBuffers[input];
    if (samples == nullptr) return;
    float product = 1.0f;
    for (int32_t k = start; k < passEnd; ++k) product *= samples[k];
    sink = sink * product;
  }
}
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) ModuleWithRoutine<processInWholePasses>(callback, hostHandle);
}
