// Fault: past the eight inputs the fixed-count loops take, the status starts out Varying, as if
// the general rule could not know the product constant, so more than eight constant non-zero
// inputs are reported Varying and the module never winds down. A constant zero still forces 1.
#include <algorithm>
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
class ConstantsPastEightVarying : public Module {
 public:
  using Module::Module;
  void onPinStatusChange(SEPin* pin) override {
    if (inputCount <= 8) {
      Module::onPinStatusChange(pin);
      return;
    }
    int32_t status = numberOf(StreamStatus::Varying);
    for (int32_t i = 0; i < inputCount; ++i) {
      const SEPin& input = pins[i + InputPin];
      if (input.status <= numberOf(StreamStatus::ChangedOnce) && valueIsZero(input)) {
        status = numberOf(StreamStatus::ChangedOnce);
        break;
      }
      status = std::max(status, input.status);
    }
    outputStatus.report(*this, 0, status);
  }

 private:
  bool valueIsZero(const SEPin& input) {
    const uintptr_t bufferStart = static_cast<uintptr_t>(callHost(HostOpcode::GetBufferStartClock, input.index));
    const intptr_t position = static_cast<intptr_t>(static_cast<uintptr_t>(callHost(HostOpcode::GetSampleClock)) - bufferStart);
    const float* buffer = *static_cast<float* const*>(input.variable);
    return buffer != nullptr && position >= 0 && position < getBlockSize() && buffer[position] == 0.0f;
  }
};
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) ConstantsPastEightVarying(callback, hostHandle);
}
