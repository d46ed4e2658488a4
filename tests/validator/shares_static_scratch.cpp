// Fault: computes through one static scratch buffer that every instance shares, so instances
// processing at once on different threads write into each other's samples. It dwells a while
// between computing into the buffer and copying out of it, as a module with more work per
// sample would: without that, a call is over in microseconds, and on a loaded machine with two
// cores the instances' threads may never be in a call at the same moment.
#include <algorithm>
#include <new>

#include "tests/validator/busy_wait.h"
#include "tests/validator/faulty_module.h"

namespace {
constexpr int32_t scratchSamples = 1 << 16;
float sharedScratch[scratchSamples];

extern "C" void TANVELLE_CDECL processThroughSharedScratch(void* object, int32_t start, int32_t count) noexcept {
  Module& module = Module::fromObject(object);
  float* const output = module.outputBuffer;
  if (output == nullptr || start < 0 || count <= 0 || count > scratchSamples - start) {
    processProduct(object, start, count);
    return;
  }
  module.outputBuffer = sharedScratch;
  processProduct(object, start, count);
  module.outputBuffer = output;
  spinFor(200000);
  std::copy_n(sharedScratch + start, count, output + start);
}
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) ModuleWithRoutine<processThroughSharedScratch>(callback, hostHandle);
}
