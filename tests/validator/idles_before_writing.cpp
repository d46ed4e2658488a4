// Fault: while winding down, RequestIdle goes out before the call has written its samples.
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
extern "C" void TANVELLE_CDECL requestIdleThenProcess(void* object, int32_t start, int32_t count) noexcept {
  Module& module = Module::fromObject(object);
  if (count > 0) module.windDown.restart(module.windDown.remaining() > count ? module.windDown.remaining() - count : 0);
  if (module.windDown.remaining() <= 0) module.callHost(HostOpcode::RequestIdle);
  processProduct(object, start, count);
}

}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) ModuleWithWindingRoutine<requestIdleThenProcess>(callback, hostHandle);
}
