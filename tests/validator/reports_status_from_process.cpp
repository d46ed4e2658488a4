// Fault: the multiplier tells its output's status again from every process call, at the call's
// first sample. A module with a tail may do so; the multiplier's routines send nothing but
// RequestIdle.
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
extern "C" void TANVELLE_CDECL processProductAndReport(void* object, int32_t start, int32_t count) noexcept {
  processProduct(object, start, count);
  Module& module = Module::fromObject(object);
  if (count <= 0 || start < 0) return;
  const intptr_t bufferStart = module.callHost(HostOpcode::GetBufferStartClock, Module::OutputPin);
  module.callHost(HostOpcode::SetPinStatus, Module::OutputPin, numberOf(StreamStatus::Varying),
                  reinterpret_cast<void*>(bufferStart + start));
}
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) ModuleWithRoutine<processProductAndReport>(callback, hostHandle);
}
