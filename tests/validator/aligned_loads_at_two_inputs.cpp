// Fault: reads its first input with aligned vector loads when it has exactly two inputs, as a
// loop written for one input count alone might (the host promises no alignment at any count).
// A check that draws one input count a run passes it most runs.
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
extern "C" void TANVELLE_CDECL processWithAlignedLoadsAtTwoInputs(void* object, int32_t start, int32_t count) noexcept {
  Module& module = Module::fromObject(object);
  if (module.inputCount == 2 && module.inputBuffers != nullptr && module.inputBuffers[0] != nullptr && start >= 0 &&
      count >= 4) {
    // Written out, since a compiler may turn an aligned-load intrinsic into an unaligned load.
    const float* pass = module.inputBuffers[0] + (start & ~3);
    asm volatile("movaps (%0), %%xmm0" : : "r"(pass) : "xmm0", "memory");
  }
  processProduct(object, start, count);
}
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) ModuleWithRoutine<processWithAlignedLoadsAtTwoInputs>(callback, hostHandle);
}
