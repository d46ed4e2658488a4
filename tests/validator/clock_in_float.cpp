// Fault: the clocks are kept in a float, which counts every sample only up to 2^24: past it
// the module reads a sample beside the current one.
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
class KeepsTheClockInAFloat : public FilteredModule {
 public:
  using FilteredModule::FilteredModule;

 protected:
  intptr_t filter(int32_t opcode, int32_t index, int32_t value, void* ptr) override {
    const intptr_t answer = passOn(opcode, index, value, ptr);
    if (opcode != numberOf(HostOpcode::GetSampleClock) && opcode != numberOf(HostOpcode::GetBufferStartClock))
      return answer;
    const float clock = static_cast<float>(answer);
    return static_cast<intptr_t>(static_cast<double>(clock));
  }
};
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) KeepsTheClockInAFloat(callback, hostHandle);
}
