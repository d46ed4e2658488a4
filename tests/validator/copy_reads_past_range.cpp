// Fault: with one input the copy runs in passes of four for as long as the block has room for a
// whole pass, so its last pass reads up to three samples past the range, though it writes only
// the range. A copy takes no sample into arithmetic, and no pass reaches past the block's end.
#include <algorithm>
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
extern "C" void TANVELLE_CDECL processCopyInPasses(void* object, int32_t start, int32_t count) noexcept {
  Module& module = Module::fromObject(object);
  if (module.inputCount != 1 || module.inputBuffers == nullptr || module.inputBuffers[0] == nullptr ||
      module.outputBuffer == nullptr || start < 0 || count <= 0) {
    processProduct(object, start, count);
    return;
  }
  const volatile float* input = module.inputBuffers[0];
  float* output = module.outputBuffer;
  const int32_t end = start + count;
  for (int32_t k = start; k < end; k += 4) {
    if (k + 4 > module.getBlockSize()) {
      for (int32_t j = k; j < end; ++j) output[j] = input[j];
      break;
    }
    const float pass[4] = {input[k], input[k + 1], input[k + 2], input[k + 3]};
    std::copy_n(pass, std::min(4, end - k), output + k);
  }
}
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) ModuleWithRoutine<processCopyInPasses>(callback, hostHandle);
}
