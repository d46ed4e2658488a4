// Fault: GetProcessInfo reads its index as the number of a record, as though there were one
// per index, and answers null for any but 0, although the request uses no argument.
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
class RecordByIndex : public Module {
 public:
  using Module::Module;
  intptr_t dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) override {
    if (opcode == numberOf(DispatchOpcode::GetProcessInfo) && index != 0) return 0;
    return Module::dispatch(opcode, index, value, ptr, opt);
  }
};
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) RecordByIndex(callback, hostHandle);
}
