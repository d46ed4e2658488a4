// Fault: a block size the host sets while the module winds down starts the idle countdown over
// at the new size, where only the next status change should take it up.
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
class BlockSizeRestartsCountdown : public Module {
 public:
  using Module::Module;
  void setBlockSize(int32_t blockSizeSamples) override {
    Module::setBlockSize(blockSizeSamples);
    if (block.process == processProductThenIdle) outputStatus.restart(blockSizeSamples);
  }
};
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) BlockSizeRestartsCountdown(callback, hostHandle);
}
