// Fault: Close runs close() but never destroys the instance, so each one leaks.
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
class NeverFreed : public Module {
 public:
  using Module::Module;
  intptr_t dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) override {
    if (opcode != numberOf(DispatchOpcode::Close)) return Module::dispatch(opcode, index, value, ptr, opt);
    close();
    return 1;
  }
};
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) NeverFreed(callback, hostHandle);
}
