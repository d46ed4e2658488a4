// Fault: sizes its scratch for the block size it has at Open and never again, so after a larger
// SetBlockSize a call longer than that first block leaves the rest of its range unwritten.
#include <algorithm>
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
extern "C" void TANVELLE_CDECL processWithinFirstBlock(void* object, int32_t start, int32_t count) noexcept;

class FirstBlockModule : public ModuleWithRoutine<processWithinFirstBlock> {
 public:
  using ModuleWithRoutine::ModuleWithRoutine;
  void open() override {
    scratchSamples = blockSize;
    ModuleWithRoutine::open();
  }
  int32_t scratchSamples = 0;
};

extern "C" void TANVELLE_CDECL processWithinFirstBlock(void* object, int32_t start, int32_t count) noexcept {
  const auto& module = static_cast<FirstBlockModule&>(Module::fromObject(object));
  processProduct(object, start, std::min(count, module.scratchSamples));
}
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) FirstBlockModule(callback, hostHandle);
}
