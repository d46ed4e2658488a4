// Fault: a gain that reports its output's status from the wrong pin record: the Gain pin's, a
// fixed input no host ever sends a status for, so its output is always said to be constant
// (ChangedOnce), even while its one audio input varies, and it idles after a block.
#include <algorithm>

#include "sdk/module_exports.h"
#include "sdk/output_statuses.h"
#include "sdk/pin_descriptions.h"
#include "sdk/process_routine.h"

class LyingGain : public SEModule_base {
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
    const SEPin* in = filledPinAt(InputPin);
    input = in != nullptr ? *static_cast<float* const*>(in->variable) : nullptr;
  }

  void onPinStatusChange(SEPin*) override {
    const SEPin* in = filledPinAt(GainPin);  // the fault: the Input's record was meant
    const int32_t status = gain == 0.0f ? 1 : std::max(in != nullptr ? in->status : 0, 1);
    statuses.report(*this, 0, status);
  }

  void process(int32_t start, int32_t count) noexcept {
    if (output == nullptr || start < 0) return;
    for (int32_t k = start; k < start + count; ++k) output[k] = (input != nullptr ? input[k] : 0.0f) * gain;
  }

 private:
  float* output = nullptr;
  float* input = nullptr;
  float gain = 1.0f;
  tanvelle::OutputStatuses<1> statuses{tanvelle::statusRoutines<&LyingGain::process, &LyingGain::statuses>(),
                                       {OutputPin}};
};

TANVELLE_MODULES(tanvelle::declareModule<LyingGain>("zb:LyingGain", "a gain whose status names the wrong pin"));
