// Fault: with 2 to 8 inputs the last pass of four runs whole while the block has room for it:
// it reads the output samples past the range and stores them back unchanged beside the range's
// products. The bits past the range are those they were, so no guard zone sees the store.
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
extern "C" void TANVELLE_CDECL processLastPassWhole(void* object, int32_t start, int32_t count) noexcept {
  processProduct(object, start, count);
  Module& module = Module::fromObject(object);
  if (module.inputCount < 2 || module.inputCount > 8 || module.outputBuffer == nullptr || start < 0 || count <= 0 ||
      count % 4 == 0)
    return;
  const int32_t lastPass = start + count / 4 * 4;
  if (lastPass + 4 > module.getBlockSize()) return;
  volatile float* output = module.outputBuffer;
  for (int32_t k = start + count; k < lastPass + 4; ++k) output[k] = output[k];
}
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) ModuleWithRoutine<processLastPassWhole>(callback, hostHandle);
}
