// Fault: the module keeps the sample clock in a 32-bit integer, so that past 2^31 samples (half
// a day at 44.1 kHz) its status reports carry a clock the host never gave. On a 32-bit build
// the pointer a clock travels in is 32 bits anyway, and the library is the multiplier.
#include <cstdint>
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
class ClockIn32Bits : public FilteredModule {
 public:
  using FilteredModule::FilteredModule;

 protected:
  intptr_t filter(int32_t opcode, int32_t index, int32_t value, void* ptr) override {
    if (opcode == numberOf(HostOpcode::SetPinStatus)) {
      const auto kept = static_cast<int32_t>(reinterpret_cast<intptr_t>(ptr));
      ptr = reinterpret_cast<void*>(static_cast<intptr_t>(kept));
    }
    return passOn(opcode, index, value, ptr);
  }
};
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) ClockIn32Bits(callback, hostHandle);
}
