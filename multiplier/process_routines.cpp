#include "multiplier/module.h"
#include "multiplier/product_kernel.h"

#if defined(__i386__)
#include <cstddef>

// On 32-bit x86 the routine is written out: the compiler's version holds seven values while it
// picks the loop and saves and restores four registers around that on every call, a cost a call
// of a few dozen samples notices. This one uses the three registers a function may change, and
// rewrites its own first argument slot (the object) with the loop's third (N), so the jump
// into the loop leaves start and count where they are. It does exactly what the portable
// version below does; the object is the Module itself (its only base is at offset 0).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
extern "C" __attribute__((naked)) void TANVELLE_CDECL processProduct(void* /*object*/, int32_t /*start*/,
                                                                     int32_t /*count*/) noexcept {
  asm("movl 4(%%esp), %%eax\n"
      "movl %c[output](%%eax), %%ecx\n"
      "testl %%ecx, %%ecx\n"
      "jz 1f\n"
      "cmpb $0, %c[missing](%%eax)\n"
      "jne 1f\n"
      "cmpl $0, 8(%%esp)\n"
      "jl 1f\n"
      "movl %c[count](%%eax), %%edx\n"
      "movl %%edx, 4(%%esp)\n"
      "movl %c[inputs](%%eax), %%edx\n"
      "movl %c[few](%%eax), %%ecx\n"
      "cmpl %[fewest], 12(%%esp)\n"
      "cmovgel %c[passes](%%eax), %%ecx\n"
      "movl %c[output](%%eax), %%eax\n"
      "jmp *%%ecx\n"
      "1:\n"
      "ret\n"
      :
      : [output] "i"(offsetof(Module, outputBuffer)), [missing] "i"(offsetof(Module, inputBufferMissing)),
        [count] "i"(offsetof(Module, inputCount)), [inputs] "i"(offsetof(Module, inputBuffers)),
        [few] "i"(offsetof(Module, productLoops.fewSamples)), [passes] "i"(offsetof(Module, productLoops.inPasses)),
        [fewest] "i"(fewestSamplesInPasses));
}
#pragma GCC diagnostic pop
#else
extern "C" void TANVELLE_CDECL processProduct(void* object, int32_t start, int32_t count) noexcept {
  Module& module = Module::fromObject(object);
  // A host that never named the output buffer, gave no buffer for an input, or asks for a
  // negative start gets nothing written.
  if (module.outputBuffer == nullptr || module.inputBufferMissing || start < 0) return;
  writeProductWithLoopsFor(module.productLoops, module.outputBuffer, module.inputBuffers, module.inputCount,
                           start, count);
}
#endif

extern "C" void TANVELLE_CDECL processProductThenIdle(void* object, int32_t start,
                                                      int32_t count) noexcept {
  processProduct(object, start, count);
  Module& module = Module::fromObject(object);
  // The countdown stops at zero instead of running on: after 2^31 samples of winding down a
  // plain subtraction would wrap to a large positive count and silence the idle request.
  if (count > 0) module.idleCountdown = module.idleCountdown > count ? module.idleCountdown - count : 0;
  if (module.idleCountdown <= 0) module.callHost(HostOpcode::RequestIdle);
}
