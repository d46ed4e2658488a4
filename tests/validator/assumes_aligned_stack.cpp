// Fault: built to assume the stack is 16-byte aligned on entry, and keeps SSE values there, so a
// call with the stack aligned to 4 bytes only ends in a fault. 32-bit Windows only.
#include <xmmintrin.h>

#include <new>

#include "tests/validator/faulty_module.h"

namespace {
extern "C" void TANVELLE_CDECL processWithAlignedScratch(void* object, int32_t start, int32_t count) noexcept {
  alignas(16) float lanes[4];
  // An aligned store, as the compiler may emit it for a local it believes aligned.
  asm volatile("movaps %1, %0" : "=m"(lanes) : "x"(_mm_set1_ps(static_cast<float>(count))));
  processProduct(object, start, count);
}
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) ModuleWithRoutine<processWithAlignedScratch>(callback, hostHandle);
}
