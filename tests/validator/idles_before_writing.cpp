// Fault: while winding down, RequestIdle goes out before the call has written its samples.
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
extern "C" void TANVELLE_CDECL requestIdleThenProcess(void* object, int32_t start, int32_t count) noexcept {
  Module& module = Module::fromObject(object);
  if (count > 0) module.outputStatus.restart(module.outputStatus.remaining() > count ? module.outputStatus.remaining() - count : 0);
  if (module.outputStatus.remaining() <= 0) module.callHost(HostOpcode::RequestIdle);
  processProduct(object, start, count);
}

}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) ModuleWithWindingRoutine<requestIdleThenProcess>(callback, hostHandle);
}
