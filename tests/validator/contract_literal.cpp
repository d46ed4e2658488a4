// Not a fault of the contract: a multiplier that does all the contract asks and nothing to
// harden itself against a host that leaves it. It trusts the second pin count, reads a constant
// input at the buffer's first sample whatever the clocks say, and trusts an event's target.
// Only robustness checks may find anything here.
#include <algorithm>
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
class ContractLiteral : public Module {
 public:
  using Module::Module;

  void open() override {
    setProcessRoutine(processProduct, 0, 0, 0);
    SEModule_base::open();
    takeEveryInputTheHostCounts();
    productLoops = productLoopsForInputCount(inputCount);
  }

  void takeEveryInputTheHostCounts() {
    delete[] inputBuffers;
    inputBuffers = nullptr;
    inputBufferMissing = false;
    inputCount = static_cast<int32_t>(callHost(HostOpcode::GetPinCount)) - 1;
    if (inputCount <= 0) return;
    inputBuffers = new (std::nothrow) float*[static_cast<size_t>(inputCount)];
    if (inputBuffers == nullptr) {
      inputCount = 0;
      return;
    }
    for (int32_t i = 0; i < inputCount; ++i) {
      inputBuffers[i] = *static_cast<float**>(pins[i + InputPin].variable);
      if (inputBuffers[i] == nullptr) inputBufferMissing = true;
    }
  }

  void handleEvent(HostEvent* event) override {
    if (event->type != numberOf(EventType::PinStatusChange)) return Module::handleEvent(event);
    SEPin* volatile records = pins;
    records[event->target].status = event->value;
    onPinStatusChange(&records[event->target]);
  }

  void onPinStatusChange(SEPin*) override {
    int32_t outputStatus = numberOf(StreamStatus::ChangedOnce);
    for (int32_t i = 0; i < inputCount; ++i) {
      const SEPin& input = pins[i + InputPin];
      if (input.status <= numberOf(StreamStatus::ChangedOnce) && constantZero(input)) {
        outputStatus = numberOf(StreamStatus::ChangedOnce);
        break;
      }
      outputStatus = std::max(outputStatus, input.status);
    }
    const intptr_t now = callHost(HostOpcode::GetSampleClock);
    callHost(HostOpcode::SetPinStatus, pins[OutputPin].index, outputStatus, reinterpret_cast<void*>(now));
    if (outputStatus < numberOf(StreamStatus::Varying)) {
      idleCountdown = getBlockSize();
      setProcessRoutine(processProductThenIdle, 0, 0, 0);
    } else {
      setProcessRoutine(processProduct, 0, 0, 0);
    }
  }

 private:
  bool constantZero(const SEPin& input) {
    callHost(HostOpcode::GetBufferStartClock, input.index);
    callHost(HostOpcode::GetSampleClock);
    const float* buffer = *static_cast<float* const*>(input.variable);
    return buffer != nullptr && buffer[0] == 0.0f;
  }
};
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) ContractLiteral(callback, hostHandle);
}
