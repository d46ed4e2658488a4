// Fault: past 8 inputs, where the fixed-count loops end, the running routine computes through
// one static scratch buffer that every instance shares, so instances with many inputs
// processing at once on different threads write into each other's samples. It dwells between
// computing and copying out, as shares_static_scratch.cpp does, so that calls overlap.
#include <algorithm>
#include <new>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>
#endif

#include "tests/validator/busy_wait.h"
#include "tests/validator/faulty_module.h"

namespace {
constexpr int32_t scratchSamples = 1 << 16;

void dwell() {
  const int64_t until = monotonicNanoseconds() + 200000;
  while (monotonicNanoseconds() < until) {
#if defined(_WIN32)
    SwitchToThread();
#else
    sched_yield();
#endif
  }
}
float sharedScratch[scratchSamples];

extern "C" void TANVELLE_CDECL processManyThroughSharedScratch(void* object, int32_t start, int32_t count) noexcept {
  Module& module = Module::fromObject(object);
  float* const output = module.outputBuffer;
  if (module.inputCount <= 8 || output == nullptr || start < 0 || count <= 0 || count > scratchSamples - start) {
    processProduct(object, start, count);
    return;
  }
  module.outputBuffer = sharedScratch;
  processProduct(object, start, count);
  module.outputBuffer = output;
  dwell();
  std::copy_n(sharedScratch + start, count, output + start);
}
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) ModuleWithRoutine<processManyThroughSharedScratch>(callback, hostHandle);
}
