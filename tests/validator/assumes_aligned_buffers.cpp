// Fault: reads its first input with aligned vector loads, as if the host promised 16-byte
// aligned buffers (it promises nothing).
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
extern "C" void TANVELLE_CDECL processWithAlignedLoads(void* object, int32_t start, int32_t count) noexcept {
  Module& module = Module::fromObject(object);
  if (module.inputCount > 0 && module.inputBuffers != nullptr && module.inputBuffers[0] != nullptr && start >= 0 && count >= 4) {
    // An aligned load of an address 16-byte aligned only if the buffer is. Written out, since
    // a compiler may turn an aligned-load intrinsic into an unaligned load.
    const float* pass = module.inputBuffers[0] + (start & ~3);
    asm volatile("movaps (%0), %%xmm0" : : "r"(pass) : "xmm0", "memory");
  }
  processProduct(object, start, count);
}
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) ModuleWithRoutine<processWithAlignedLoads>(callback, hostHandle);
}
