// Fault: a constant input below 1e-6 counts as zero, as a module taking anything that quiet for
// silence might: a negative, a subnormal or a tiny constant beside a varying input makes the
// output constant (status 1) where the product still varies.
#include <algorithm>
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
class TinyConstantAsZero : public Module {
 public:
  using Module::Module;
  void onPinStatusChange(SEPin*) override {
    int32_t status = numberOf(StreamStatus::ChangedOnce);
    for (int32_t i = 0; i < inputCount; ++i) {
      const SEPin& input = pins[i + InputPin];
      if (input.status <= numberOf(StreamStatus::ChangedOnce) && valueIsQuiet(input)) {
        status = numberOf(StreamStatus::ChangedOnce);
        break;
      }
      status = std::max(status, input.status);
    }
    outputStatus.report(*this, 0, status);
  }

 private:
  bool valueIsQuiet(const SEPin& input) {
    const uintptr_t bufferStart = static_cast<uintptr_t>(callHost(HostOpcode::GetBufferStartClock, input.index));
    const intptr_t position = static_cast<intptr_t>(static_cast<uintptr_t>(callHost(HostOpcode::GetSampleClock)) - bufferStart);
    const float* buffer = *static_cast<float* const*>(input.variable);
    return buffer != nullptr && position >= 0 && position < getBlockSize() && buffer[position] < 1e-6f;
  }
};
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) TinyConstantAsZero(callback, hostHandle);
}
