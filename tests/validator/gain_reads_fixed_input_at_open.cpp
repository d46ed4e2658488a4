// Fault: a gain that copies its fixed input at Open, as if the host wrote it before then. A
// host writes a fixed input's value after Open, before the first process call, so this gain
// multiplies by whatever its variable held at Open (its default) whatever the user sets. It
// works in a host that happens to write the value earlier, which is how it goes unnoticed.
#include <algorithm>

#include "sdk/module_exports.h"
#include "sdk/output_statuses.h"
#include "sdk/pin_descriptions.h"
#include "sdk/process_routine.h"

class EarlyGain : public SEModule_base {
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
    gainAtOpen = gain;  // the fault: too early, the host has not written it yet
  }

  void onPinStatusChange(SEPin*) override {
    const SEPin* in = filledPinAt(InputPin);
    const int32_t status = gainAtOpen == 0.0f ? 1 : std::max(in != nullptr ? in->status : 0, 1);
    statuses.report(*this, 0, status);
  }

  void process(int32_t start, int32_t count) noexcept {
    if (output == nullptr || start < 0) return;
    for (int32_t k = start; k < start + count; ++k) output[k] = (input != nullptr ? input[k] : 0.0f) * gainAtOpen;
  }

 private:
  float* output = nullptr;
  float* input = nullptr;
  float gain = 1.0f;
  float gainAtOpen = 1.0f;
  tanvelle::OutputStatuses<1> statuses{tanvelle::statusRoutines<&EarlyGain::process, &EarlyGain::statuses>(),
                                       {OutputPin}};
};

TANVELLE_MODULES(tanvelle::declareModule<EarlyGain>("zb:EarlyGain", "a gain that reads its fixed input at Open"));
