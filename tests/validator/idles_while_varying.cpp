// Fault: the running routine asks to idle on every call, even while the inputs vary.
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
extern "C" void TANVELLE_CDECL processProductAndIdle(void* object, int32_t start, int32_t count) noexcept {
  processProduct(object, start, count);
  Module::fromObject(object).callHost(HostOpcode::RequestIdle);
}
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) ModuleWithRoutine<processProductAndIdle>(callback, hostHandle);
}
