// Fault: a gain that asks the host for its input's buffer in every process call (GetPinBuffer),
// as if the buffer could move between calls; a host answers that request while Open runs.
#include <algorithm>

#include "sdk/module_exports.h"
#include "sdk/output_statuses.h"
#include "sdk/pin_descriptions.h"
#include "sdk/process_routine.h"

class RefetchingGain : public SEModule_base {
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
    statuses.open(*this);
    SEModule_base::open();
  }

  void onPinStatusChange(SEPin*) override {
    const SEPin* in = filledPinAt(InputPin);
    statuses.report(*this, 0, std::max(in != nullptr ? in->status : 0, 1));
  }

  void process(int32_t start, int32_t count) noexcept {
    // The fault: the buffer's address was the host's answer at Open, and stays so.
    const auto* input = reinterpret_cast<const float*>(callHost(HostOpcode::GetPinBuffer, InputPin));
    if (output == nullptr || start < 0) return;
    for (int32_t k = start; k < start + count; ++k) output[k] = (input != nullptr ? input[k] : 0.0f) * 0.5f;
  }

 private:
  float* output = nullptr;
  tanvelle::OutputStatuses<1> statuses{
      tanvelle::statusRoutines<&RefetchingGain::process, &RefetchingGain::statuses>(), {OutputPin}};
};

TANVELLE_MODULES(tanvelle::declareModule<RefetchingGain>("zb:RefetchingGain",
                                                         "a gain that asks for its input buffer in every call"));
