// Not a fault of the contract: a multiplier that does all the contract asks and nothing to
// harden itself against a host that leaves it. It trusts the second pin count, trusts the clocks
// to name a sample in the block, and trusts an event's target.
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
    prepareProductCall();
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
    this->outputStatus.report(*this, 0, outputStatus);
  }

 private:
  bool constantZero(const SEPin& input) {
    const intptr_t bufferStart = callHost(HostOpcode::GetBufferStartClock, input.index);
    const intptr_t now = callHost(HostOpcode::GetSampleClock);
    const float* buffer = *static_cast<float* const*>(input.variable);
    if (buffer == nullptr) return false;
    const intptr_t position =
        static_cast<intptr_t>(static_cast<uintptr_t>(now) - static_cast<uintptr_t>(bufferStart));
    // Clocks outside the block are taken as naming its first sample rather than refused: the
    // trust stays visible (a zero there counts), and nothing past the buffer is ever read.
    const bool inBlock = position >= 0 && position < getBlockSize();
    return buffer[inBlock ? position : 0] == 0.0f;
  }
};
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) ContractLiteral(callback, hostHandle);
}
