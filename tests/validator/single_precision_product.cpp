// Fault: forms the product in single precision, a float running product rounded at every input
// and again at the scale, instead of in double with one rounding at the end.
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
extern "C" void TANVELLE_CDECL processInSinglePrecision(void* object, int32_t start, int32_t count) noexcept {
  Module& module = Module::fromObject(object);
  if (module.outputBuffer == nullptr || start < 0 || count <= 0) return;
  const int32_t inputs = module.inputCount;
  for (int32_t j = 0; j < inputs; ++j)
    if (module.inputBuffers == nullptr || module.inputBuffers[j] == nullptr) return;
  float scale = 0.1f;
  for (int32_t j = 0; j < inputs; ++j) scale *= 10.0f;
  for (int32_t k = start; k < start + count; ++k) {
    float product = 1.0f;
    for (int32_t j = 0; j < inputs; ++j) product *= module.inputBuffers[j][k];
    module.outputBuffer[k] = product * scale;
  }
}
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) ModuleWithRoutine<processInSinglePrecision>(callback, hostHandle);
}
