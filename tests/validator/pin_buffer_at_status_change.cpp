// Fault: at every status change of an input the module asks the host for the input buffers
// again, to refresh its table; a host answers GetPinBuffer only while Open runs.
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
class AsksForBuffersAgain : public Module {
 public:
  using Module::Module;
  void onPinStatusChange(SEPin* pin) override {
    for (int32_t i = 0; i < inputCount; ++i) callHost(HostOpcode::GetPinBuffer, i + InputPin, 0, nullptr);
    Module::onPinStatusChange(pin);
  }
};
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) AsksForBuffersAgain(callback, hostHandle);
}
