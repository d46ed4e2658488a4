// Fault: a one-sample delay that, once its input is constant, tells the host its output is
// constant "from the next call on": at the clock one past the last sample of the call it tells
// it from, where its tail is indeed over, but which is no sample of that call.
#include <cstdint>

#include "sdk/module_exports.h"
#include "sdk/pin_descriptions.h"
#include "sdk/process_routine.h"

class UnitDelay : public SEModule_base {
 public:
  enum Pin : int32_t { OutputPin, InputPin };

  using SEModule_base::SEModule_base;

  bool describePin(int32_t index, PinDescription* out) override {
    switch (index) {
      case OutputPin: return tanvelle::describeAudioOutput(out, &output, "Output");
      case InputPin: return tanvelle::describeAudioInput(out, "Input");
      default: return false;
    }
  }

  void open() override {
    setProcessRoutine(tanvelle::processRoutine<&UnitDelay::process>(), 0, 0, 0);
    SEModule_base::open();
    const SEPin* in = filledPinAt(InputPin);
    input = in != nullptr ? *static_cast<float* const*>(in->variable) : nullptr;
  }

  void onPinStatusChange(SEPin*) override {
    const SEPin* in = filledPinAt(InputPin);
    tailPending = in != nullptr && in->status < numberOf(StreamStatus::Varying);
    // Varying either way: the sample in the delay is the old input's until the next call.
    callHost(HostOpcode::SetPinStatus, OutputPin, numberOf(StreamStatus::Varying),
             reinterpret_cast<void*>(callHost(HostOpcode::GetSampleClock)));
    setProcessRoutine(tanvelle::processRoutine<&UnitDelay::process>(), 0, 0, 0);
  }

  void process(int32_t start, int32_t count) noexcept {
    if (output == nullptr || start < 0 || count <= 0) return;
    for (int32_t k = start; k < start + count; ++k) {
      output[k] = held;
      held = (input != nullptr ? input[k] : 0.0f);
    }
    if (!tailPending) return;
    tailPending = false;
    // The fault: the call's last sample is at start + count - 1; this clock is past it.
    const intptr_t nextCall = callHost(HostOpcode::GetBufferStartClock, OutputPin) + start + count;
    callHost(HostOpcode::SetPinStatus, OutputPin, numberOf(StreamStatus::ChangedOnce),
             reinterpret_cast<void*>(nextCall));
    samplesLeft = getBlockSize();
    setProcessRoutine(tanvelle::processRoutine<&UnitDelay::processThenIdle>(), 0, 0, 0);
  }

  void processThenIdle(int32_t start, int32_t count) noexcept {
    process(start, count);
    samplesLeft = samplesLeft > count ? samplesLeft - count : 0;
    if (samplesLeft == 0) callHost(HostOpcode::RequestIdle);
  }

 private:
  float* output = nullptr;
  float* input = nullptr;
  float held = 0.0f;  // the input's last sample, the next output
  bool tailPending = false;
  int32_t samplesLeft = 0;
};

TANVELLE_MODULES(tanvelle::declareModule<UnitDelay>("zb:UnitDelay", "a one-sample delay"));
