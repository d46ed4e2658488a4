// Fault: Close answers 0, the answer of every other request, instead of 1.
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
class ClosesWithZero : public Module {
 public:
  using Module::Module;
  intptr_t dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) override {
    const bool closing = opcode == numberOf(DispatchOpcode::Close);
    const intptr_t answer = Module::dispatch(opcode, index, value, ptr, opt);  // Close deletes the object
    return closing ? 0 : answer;
  }
};
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) ClosesWithZero(callback, hostHandle);
}
