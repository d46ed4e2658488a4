#include "multiplier/module.h"
#include "multiplier/product_kernel.h"

// The same routine on every build. On 32-bit x86 the compiler saves and restores four registers
// around its jump into the loop, which costs a call a fraction of a nanosecond (measured in
// docs/performance.md): nothing a host calling with blocks of samples could notice.
extern "C" void TANVELLE_CDECL processProduct(void* object, int32_t start, int32_t count) noexcept {
  Module& module = Module::fromObject(object);
  // A host that never named the output buffer, gave no buffer for an input, or asks for a
  // negative start gets nothing written.
  if (module.outputBuffer == nullptr || module.inputBufferMissing || start < 0) return;
  writeProductWithLoopsFor(module.productLoops, module.outputBuffer, module.inputBuffers, module.inputCount,
                           start, count);
}
