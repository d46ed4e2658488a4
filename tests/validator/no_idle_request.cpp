// Fault: when the output turns constant the module keeps running and never asks to idle.
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
class NeverIdles : public Module {
 public:
  using Module::Module;
  void onPinStatusChange(SEPin* pin) override {
    Module::onPinStatusChange(pin);
    if (block.process == processProductThenIdle) setProcessRoutine(processProduct, 0, 0, 0);
  }
};
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) NeverIdles(callback, hostHandle);
}
