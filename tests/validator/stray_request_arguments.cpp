// Fault: RequestIdle names the output pin in its index, an argument the opcode does not use.
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
class NamesThePinItIdles : public FilteredModule {
 public:
  using FilteredModule::FilteredModule;

 protected:
  intptr_t filter(int32_t opcode, int32_t index, int32_t value, void* ptr) override {
    if (opcode == numberOf(HostOpcode::RequestIdle)) index = 1;  // a pin it means
    return passOn(opcode, index, value, ptr);
  }
};
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) NamesThePinItIdles(callback, hostHandle);
}
