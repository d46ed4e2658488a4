// Fault: a process call of exactly seven samples never returns.
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
extern "C" void TANVELLE_CDECL processHangingOnSeven(void* object, int32_t start, int32_t count) noexcept {
  volatile bool stuck = count == 7;
  while (stuck) {
  }
  processProduct(object, start, count);
}
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) ModuleWithRoutine<processHangingOnSeven>(callback, hostHandle);
}
