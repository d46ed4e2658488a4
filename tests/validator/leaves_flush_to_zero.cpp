// Fault: the process routine turns on flush-to-zero (MXCSR bit 15) for its loop and leaves it
// on, so that the host flushes denormals from then on without having chosen to.
#include <xmmintrin.h>

#include <new>

#include "tests/validator/faulty_module.h"

namespace {
extern "C" void TANVELLE_CDECL processLeavingFlushToZero(void* object, int32_t start, int32_t count) noexcept {
  _mm_setcsr(_mm_getcsr() | 0x8000);
  processProduct(object, start, count);
}
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) ModuleWithRoutine<processLeavingFlushToZero>(callback, hostHandle);
}
