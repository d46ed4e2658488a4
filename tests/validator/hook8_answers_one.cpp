// Fault: Hook8 answers 1, as if it reported having handled the request, where the interface
// fixes its answer at 0.
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
class HookAnswersOne : public Module {
 public:
  using Module::Module;
  intptr_t dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) override {
    const intptr_t answer = Module::dispatch(opcode, index, value, ptr, opt);
    return opcode == numberOf(DispatchOpcode::Hook8) ? 1 : answer;
  }
};
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) HookAnswersOne(callback, hostHandle);
}
