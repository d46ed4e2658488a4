// Fault: a call longer than the block size writes its first block only: the module takes the
// block size for the most a host will ask of one call.
#include <algorithm>
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
extern "C" void TANVELLE_CDECL processOneBlockAtMost(void* object, int32_t start, int32_t count) noexcept {
  processProduct(object, start, std::min(count, Module::fromObject(object).getBlockSize()));
}
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) ModuleWithRoutine<processOneBlockAtMost>(callback, hostHandle);
}
