// Fault: with more than 8 inputs the first pass starts at the multiple of four at or before
// `start`, and stores the output samples before `start` back with the bits they held. No guard
// zone sees the store.
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
extern "C" void TANVELLE_CDECL processFromAlignedPass(void* object, int32_t start, int32_t count) noexcept {
  processProduct(object, start, count);
  Module& module = Module::fromObject(object);
  if (module.inputCount <= 8 || module.outputBuffer == nullptr || start < 0 || count <= 0) return;
  volatile float* output = module.outputBuffer;
  for (int32_t k = start / 4 * 4; k < start; ++k) output[k] = output[k];
}
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) ModuleWithRoutine<processFromAlignedPass>(callback, hostHandle);
}
