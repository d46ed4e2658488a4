// A gain: one audio input times a fixed "gain" input. Its output's status follows the input's,
// and once the output cannot change the module writes one more block of it and asks to idle.
#include <algorithm>

#include "sdk/module_exports.h"
#include "sdk/output_statuses.h"
#include "sdk/pin_descriptions.h"
#include "sdk/process_routine.h"

class Gain : public SEModule_base {
 public:
  enum Pin : int32_t { OutputPin, InputPin, GainPin };

  using SEModule_base::SEModule_base;

  bool describePin(int32_t index, PinDescription* out) override {
    switch (index) {
      case OutputPin: return tanvelle::describeAudioOutput(out, &output, "Output");
      case InputPin: return tanvelle::describeAudioInput(out, "Input");
      case GainPin: return tanvelle::describeFixedInput(out, &gain, "Gain", "1");
      default: return false;
    }
  }


  void open() override {
    statuses.open(*this);
    SEModule_base::open();
    // A pin's record exists only if the host holds that many pins.
    const SEPin* in = filledPinAt(InputPin);
    input = in != nullptr ? *static_cast<float* const*>(in->variable) : nullptr;
  }

  void onPinStatusChange(SEPin*) override {
    const SEPin* in = filledPinAt(InputPin);
    const int32_t status = gain == 0.0f ? 1 : std::max(in != nullptr ? in->status : 0, 1);
    statuses.report(*this, 0, status);
  }

  void process(int32_t start, int32_t count) noexcept {
    if (output == nullptr || start < 0) return;
    // A host that holds no input pin gives silence, and silence times any gain is silence.
    if (input == nullptr) return std::fill(output + start, output + start + count, 0.0f);
    for (int32_t k = start; k < start + count; ++k) output[k] = input[k] * gain;
  }

 private:
  float* output = nullptr;
  float* input = nullptr;
  float gain = 1.0f;
  // The output's status; its winding-down routine is process followed by the count to idling.
  tanvelle::OutputStatuses<1> statuses{tanvelle::statusRoutines<&Gain::process, &Gain::statuses>(), {OutputPin}};
};

TANVELLE_MODULES(tanvelle::declareModule<Gain>("zb:Gain", "Gain: one input times a fixed gain"));
