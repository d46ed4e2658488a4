// Fault: the host hears ProcessChanged while block.process still holds the old routine.
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
class AnnouncesTooEarly : public FilteredModule {
 public:
  using FilteredModule::FilteredModule;

 protected:
  intptr_t filter(int32_t opcode, int32_t index, int32_t value, void* ptr) override {
    if (opcode != numberOf(HostOpcode::ProcessChanged)) return passOn(opcode, index, value, ptr);
    const ProcessRoutine next = block.process;
    // For the length of the call the host finds the routine of the previous announcement:
    // processNothing at the first change, the first routine at the second.
    block.process = announced;
    const intptr_t answer = passOn(opcode, index, value, ptr);
    // The new routine returns only after the host has answered, and is kept to be shown at the
    // next change.
    block.process = next;
    announced = next;
    return answer;
  }

 private:
  ProcessRoutine announced = processNothing;
};
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) AnnouncesTooEarly(callback, hostHandle);
}
