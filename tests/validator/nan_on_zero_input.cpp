// Fault: scales the product by its first input over itself, x / x, which is 1 for every input
// but 0, where it is 0/0: a NaN output for a finite input. Built with a label of its own, which
// no profile is registered for, as a module the validator knows nothing more of.
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
extern "C" void TANVELLE_CDECL processNormalised(void* object, int32_t start, int32_t count) noexcept {
  processProduct(object, start, count);
  Module& module = Module::fromObject(object);
  if (module.outputBuffer == nullptr || start < 0 || module.inputCount == 0 || module.inputBuffers == nullptr ||
      module.inputBuffers[0] == nullptr)
    return;
  const float* first = module.inputBuffers[0];
  for (int32_t k = start; k < start + count; ++k) module.outputBuffer[k] *= first[k] / first[k];
}
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) ModuleWithRoutine<processNormalised>(callback, hostHandle);
}
