// Fault: a constant output is reported as status 0 instead of 1.
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
class ReportsZero : public FilteredModule {
 public:
  using FilteredModule::FilteredModule;

 protected:
  intptr_t filter(int32_t opcode, int32_t index, int32_t value, void* ptr) override {
    // Every call is still passed on. Only a SetPinStatus that carries ChangedOnce has its value
    // swapped, so the other statuses arrive as they were sent, and index and ptr are left as
    // given.
    if (opcode == numberOf(HostOpcode::SetPinStatus) && value == numberOf(StreamStatus::ChangedOnce))
      value = numberOf(StreamStatus::Constant);
    return passOn(opcode, index, value, ptr);
  }
};
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) ReportsZero(callback, hostHandle);
}
