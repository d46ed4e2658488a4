// Fault: the running routine writes one sample past the end of its range.
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
extern "C" void TANVELLE_CDECL processOnePastTheRange(void* object, int32_t start, int32_t count) noexcept {
  processProduct(object, start, count);
  Module& module = Module::fromObject(object);
  if (module.outputBuffer != nullptr && start >= 0 && count > 0) module.outputBuffer[start + count] = 0.0f;
}
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) ModuleWithRoutine<processOnePastTheRange>(callback, hostHandle);
}
