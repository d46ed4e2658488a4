// Fault: the routine goes into block.process but never into the process slot, so the slot
// GetProcessInfo names holds no routine.
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
class LeavesTheSlotEmpty : public Module {
 public:
  LeavesTheSlotEmpty(HostCallback callback, void* hostHandle) : Module(callback, hostHandle) { processSlot = {}; }
  void open() override {
    Module::open();
    processSlot = {};
  }
  void onPinStatusChange(SEPin* pin) override {
    Module::onPinStatusChange(pin);
    processSlot = {};
  }
};
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) LeavesTheSlotEmpty(callback, hostHandle);
}
