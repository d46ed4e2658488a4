// Fault: a smoother (a one-pole low-pass halving the distance to its input at every sample)
// whose statuses are given the input's position where the output's belongs, so that the status
// it tells from its process routine, once its tail settles, is one for its input pin.
#include <bit>
#include <cstdint>

#include "sdk/module_exports.h"
#include "sdk/output_statuses.h"
#include "sdk/pin_descriptions.h"
#include "sdk/process_routine.h"

class Smoother : public SEModule_base {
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
    const SEPin* in = filledPinAt(InputPin);
    input = in != nullptr ? *static_cast<float* const*>(in->variable) : nullptr;
  }

  void onPinStatusChange(SEPin*) override {
    const SEPin* in = filledPinAt(InputPin);
    inputConstant = in != nullptr && in->status < numberOf(StreamStatus::Varying);
    statuses.report(*this, 0, numberOf(StreamStatus::Varying));  // process says when it settles
  }

  void process(int32_t start, int32_t count) noexcept {
    if (output == nullptr || start < 0) return;
    bool watchForRest = inputConstant && !statuses.noneVarying();
    for (int32_t k = start; k < start + count; ++k) {
      const float next = state + 0.5f * ((input != nullptr ? input[k] : 0.0f) - state);
      if (watchForRest && std::bit_cast<uint32_t>(next) == std::bit_cast<uint32_t>(state)) {
        statuses.settle(*this, 0, k, start + count);
        watchForRest = false;
      }
      state = next;
      output[k] = next;
    }
  }

 private:
  float* output = nullptr;
  float* input = nullptr;
  float state = 0.0f;
  bool inputConstant = false;
  // The fault: {OutputPin} was meant.
  tanvelle::OutputStatuses<1> statuses{tanvelle::statusRoutines<&Smoother::process, &Smoother::statuses>(),
                                       {InputPin}};
};

TANVELLE_MODULES(tanvelle::declareModule<Smoother>("zb:InputStatusSmoother",
                                                   "a smoother that tells its input's status"));
