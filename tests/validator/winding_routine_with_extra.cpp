// Fault: the winding-down routine is installed with the block size as its first extra word,
// where every routine's extras are 0. The host hears of the switch as it would of the real one:
// one ProcessChanged, none when the countdown restarts.
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
class WindingRoutineWithExtra : public Module {
 public:
  using Module::Module;
  void onPinStatusChange(SEPin* pin) override {
    // The base installs with zero extras; it finds its own extras in the slot, so a restart
    // stays silent as it would for a module passing the block size every time.
    processSlot.extra0 = 0;
    Module::onPinStatusChange(pin);
    if (block.process == processProductThenIdle) processSlot.extra0 = getBlockSize();
  }
};
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) WindingRoutineWithExtra(callback, hostHandle);
}
