// The multiplier, everything but its process routine: that is a plain loop over the samples
// with a loop over the inputs inside, the same results with no kernel, no table of loops and no
// choice of path.
#include <new>

#include "multiplier/module.h"
#include "sdk/module_exports.h"

namespace {

// Exports a module that multiplies its inputs sample by sample, in double precision once there are
// two or more, and narrows the result to float. PlainLoopModule lets its base class handle opening
// and status changes first, then installs processPlainLoop over the routine the base chose. The
// host enters through the two exports at the end: one describes the module, the other makes it and
// returns its interface block.
extern "C" void TANVELLE_CDECL processPlainLoop(void* object, int32_t start, int32_t count) noexcept {
  Module& module = Module::fromObject(object);
  if (module.outputBuffer == nullptr || module.inputBufferMissing || start < 0) return;
  float* out = module.outputBuffer;
  float* const* in = module.inputBuffers;
  const int32_t n = module.inputCount;
  if (n == 1) {
    for (int32_t k = start; k < start + count; ++k) out[k] = in[0][k];
  } else if (n >= 2 && n <= 8) {
    // Each input past the first brings a factor of ten, so three inputs give 100; powers up to
    // 10^7 are exact in a float.
    float scale = 1.0f;
    for (int32_t j = 1; j < n; ++j) scale *= 10.0f;
    for (int32_t k = start; k < start + count; ++k) {
      double product = in[0][k];
      for (int32_t j = 1; j < n; ++j) product *= in[j][k];
      out[k] = static_cast<float>(product * scale);
    }
  } else {
    for (int32_t k = start; k < start + count; ++k) {
      double running = 1.0;
      // With no inputs this loop is skipped and the sample is 0.1f.
      for (int32_t j = 0; j < n; ++j) running = running * in[j][k] * 10.0;
      out[k] = static_cast<float>(running * static_cast<double>(0.1f));
    }
  }
}

class PlainLoopModule : public Module {
 public:
  using Module::Module;
  void open() override {
    Module::open();
    setProcessRoutine(processPlainLoop, 0, 0, 0);
  }
  void onPinStatusChange(SEPin* pin) override {
    Module::onPinStatusChange(pin);
    // The base may have put processProduct back; another routine it installed stays.
    if (block.process == processProduct) setProcessRoutine(processPlainLoop, 0, 0, 0);
  }
};

}  // namespace

TANVELLE_MODULES(tanvelle::declareModule<PlainLoopModule>(
    "zb:Tanvelle", "the multiplier on a plain loop, a yardstick for the benchmarks"));
