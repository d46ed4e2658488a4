#include "multiplier/module.h"
#include "multiplier/product_kernel.h"

#if defined(__i386__)
// On 32-bit x86 the host's arguments come on the stack, and a routine that chose its loop and
// passed the arguments on would save registers and move them first. So this only finds the
// record in the object and jumps to the routine chosen at Open for the path and N, which takes
// the arguments where they are: four instructions. A DLL's call of 64 samples under wine went
// from 5.5 / 8.9 / 15.0 ns to 4.9 / 8.1 / 14.5 at N = 2, 4, 8.
extern "C" void TANVELLE_CDECL processProduct(void* object, int32_t start, int32_t count) noexcept {
  Module& module = Module::fromObject(object);
  module.productRoutine(&module, object, start, count);
}
#else
// On 64-bit x86 the arguments come in registers and the checks and the choice of loop cost
// nothing beside the passes; a jump to a routine and on to its loop would cost a call of one
// sample more than it saves (1.6 ns against 1.4). So this chooses and jumps to the loop itself.
extern "C" void TANVELLE_CDECL processProduct(void* object, int32_t start, int32_t count) noexcept {
  Module& module = Module::fromObject(object);
  // A host that never named the output buffer, gave no buffer for an input, or asks for a
  // negative start gets nothing written.
  if (module.outputBuffer == nullptr || module.inputBufferMissing || start < 0) return;
  writeProductWithLoopsFor(module.productLoops, module.outputBuffer, module.inputs, module.inputCount, start, count);
}
#endif

PRODUCT_ROUTINE_CONVENTION void writeNothing(const ProductCall*, void*, int32_t, int32_t) noexcept {}
