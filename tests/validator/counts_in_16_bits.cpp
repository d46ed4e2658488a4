// Fault: the sample count is kept in 16 bits, so a call of 65,536 samples writes none.
#include <cstdint>
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
extern "C" void TANVELLE_CDECL processCountIn16Bits(void* object, int32_t start, int32_t count) noexcept {
  processProduct(object, start, static_cast<uint16_t>(count));
}
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) ModuleWithRoutine<processCountIn16Bits>(callback, hostHandle);
}
