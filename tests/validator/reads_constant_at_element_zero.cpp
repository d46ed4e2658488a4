// Fault: a constant input's value is read at the buffer's first sample, not at the sample the
// host's clocks name (element c - b), so a zero anywhere else in the block goes unseen and a
// zero at the start is seen when the current sample holds something else. The clocks are still
// asked, as the multiplier asks them, so that only the element read differs.
#include <algorithm>
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
class ReadsConstantAtElementZero : public Module {
 public:
  using Module::Module;

  void onPinStatusChange(SEPin*) override {
    int32_t outputStatus = numberOf(StreamStatus::ChangedOnce);
    for (int32_t i = 0; i < inputCount; ++i) {
      const SEPin& input = pins[i + InputPin];
      if (input.status <= numberOf(StreamStatus::ChangedOnce) && firstSampleIsZero(input)) {
        outputStatus = numberOf(StreamStatus::ChangedOnce);
        break;
      }
      outputStatus = std::max(outputStatus, input.status);
    }
    this->outputStatus.report(*this, 0, outputStatus);
  }

 private:
  bool firstSampleIsZero(const SEPin& input) {
    callHost(HostOpcode::GetBufferStartClock, input.index);
    callHost(HostOpcode::GetSampleClock);
    const float* buffer = *static_cast<float* const*>(input.variable);
    return buffer != nullptr && buffer[0] == 0.0f;
  }
};
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) ReadsConstantAtElementZero(callback, hostHandle);
}
