// Fault: a stereo pair of pass-throughs that tells each output's status on its own, but winds
// down as soon as the output it has just told of is below Varying, forgetting the other one:
// with one input constant and the other varying, it asks to idle while the other output is
// still reported Varying.
#include <algorithm>
#include <array>
#include <cstdint>

#include "sdk/module_exports.h"
#include "sdk/process_routine.h"

class StereoPair : public SEModule_base {
 public:
  enum Pin : int32_t { LeftOutputPin, RightOutputPin, LeftInputPin, RightInputPin };

  using SEModule_base::SEModule_base;

  bool describePin(int32_t index, PinDescription* out) override {
    static constexpr const char* names[] = {"Left Output", "Right Output", "Left Input", "Right Input"};
    if (index < LeftOutputPin || index > RightInputPin) return false;
    const bool isOutput = index <= RightOutputPin;
    if (isOutput) out->variable = &outputs[static_cast<size_t>(index)];
    out->direction = numberOf(isOutput ? PinDirection::Output : PinDirection::Input);
    out->dataType = numberOf(PinDataType::AudioStream);
    out->name = names[index];
    if (!isOutput) out->defaultValue = "0";
    return true;
  }

  void open() override {
    setProcessRoutine(tanvelle::processRoutine<&StereoPair::process>(), 0, 0, 0);
    SEModule_base::open();
    for (size_t side = 0; side < 2; ++side) {
      const SEPin* in = filledPinAt(LeftInputPin + static_cast<int32_t>(side));
      inputs[side] = in != nullptr ? *static_cast<float* const*>(in->variable) : nullptr;
    }
  }

  void onPinStatusChange(SEPin* pin) override {
    if (pin->index != LeftInputPin && pin->index != RightInputPin) return;
    const int32_t output = pin->index - LeftInputPin + LeftOutputPin;
    const int32_t status = std::max(pin->status, numberOf(StreamStatus::ChangedOnce));
    callHost(HostOpcode::SetPinStatus, output, status, reinterpret_cast<void*>(callHost(HostOpcode::GetSampleClock)));
    if (status >= numberOf(StreamStatus::Varying)) {
      setProcessRoutine(tanvelle::processRoutine<&StereoPair::process>(), 0, 0, 0);
      return;
    }
    // The fault: the other output may still vary, and this winds the whole instance down.
    samplesLeft = getBlockSize();
    setProcessRoutine(tanvelle::processRoutine<&StereoPair::processThenIdle>(), 0, 0, 0);
  }

  void process(int32_t start, int32_t count) noexcept {
    if (start < 0) return;
    for (size_t side = 0; side < 2; ++side) {
      if (outputs[side] == nullptr) continue;
      for (int32_t k = start; k < start + count; ++k) outputs[side][k] = inputs[side] != nullptr ? inputs[side][k] : 0.0f;
    }
  }

  void processThenIdle(int32_t start, int32_t count) noexcept {
    process(start, count);
    samplesLeft = samplesLeft > count ? samplesLeft - count : 0;
    if (samplesLeft == 0) callHost(HostOpcode::RequestIdle);
  }

 private:
  std::array<float*, 2> outputs{};
  std::array<float*, 2> inputs{};
  int32_t samplesLeft = 0;
};

TANVELLE_MODULES(tanvelle::declareModule<StereoPair>("zb:StereoPair", "a stereo pair that idles one side early"));
