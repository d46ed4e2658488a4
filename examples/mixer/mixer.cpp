// A mixer: the sum of a repeating group of audio inputs, as many as the host connects. Its
// output varies as much as its most varying input, and winds down and idles when none varies.
#include <algorithm>

#include "sdk/module_exports.h"
#include "sdk/output_statuses.h"
#include "sdk/pin_descriptions.h"
#include "sdk/process_routine.h"

class Mixer : public SEModule_base {
 public:
  enum Pin : int32_t { OutputPin, FirstInputPin };
  static constexpr int32_t maxInputs = 64;

  using SEModule_base::SEModule_base;

  bool describePin(int32_t index, PinDescription* out) override {
    switch (index) {
      case OutputPin: return tanvelle::describeAudioOutput(out, &output, "Output");
      // Repeated for every further pin the host holds.
      case FirstInputPin: return tanvelle::describeAudioInput(out, "Input", PinFlagRepeat);
      default: return false;
    }
  }


  void open() override {
    statuses.open(*this);
    SEModule_base::open();
    inputCount = 0;
    for (int32_t position = FirstInputPin; position < pinCount && inputCount < maxInputs; ++position)
      if (const SEPin* in = filledPinAt(position)) {
        float* buffer = *static_cast<float* const*>(in->variable);
        if (buffer != nullptr) inputs[inputCount++] = buffer;
      }
  }

  void onPinStatusChange(SEPin*) override {
    int32_t status = 1;
    for (int32_t position = FirstInputPin; position < pinCount; ++position)
      if (const SEPin* in = filledPinAt(position)) status = std::max(status, in->status);
    statuses.report(*this, 0, status);
  }

  void process(int32_t start, int32_t count) noexcept {
    if (output == nullptr || start < 0) return;
    for (int32_t k = start; k < start + count; ++k) {
      // The sum is finished before the output is written, so the output may share a buffer with an
      // input. With no inputs it is 0.
      float sum = 0.0f;
      for (int32_t i = 0; i < inputCount; ++i) sum += inputs[i][k];
      output[k] = sum;
    }
  }

 private:
  float* output = nullptr;
  float* inputs[maxInputs] = {};
  int32_t inputCount = 0;
  // The output's status; its winding-down routine is process followed by the count to idling.
  tanvelle::OutputStatuses<1> statuses{tanvelle::statusRoutines<&Mixer::process, &Mixer::statuses>(), {OutputPin}};
};

TANVELLE_MODULES(tanvelle::declareModule<Mixer>("zb:Mixer", "Mixer: the sum of its inputs"));
