// Fault: a one-pole low-pass that takes its input's status for its output's: as soon as the
// input turns constant it reports the output ChangedOnce and winds down, while the filter is
// still gliding towards the new value. A host that honours the report holds the first sample of
// the glide, and once the instance idles the rest of the tail is lost. A module author who
// copied a stateless module's status logic into a filter writes exactly this.
#include <algorithm>
#include <cstdint>

#include "sdk/module_exports.h"
#include "sdk/output_statuses.h"
#include "sdk/pin_descriptions.h"
#include "sdk/process_routine.h"

class HastyOnePole : public SEModule_base {
 public:
  enum Pin : int32_t { OutputPin, InputPin, CutoffPin };

  using SEModule_base::SEModule_base;

  bool describePin(int32_t index, PinDescription* out) override {
    switch (index) {
      case OutputPin: return tanvelle::describeAudioOutput(out, &output, "Output");
      case InputPin: return tanvelle::describeAudioInput(out, "Input");
      case CutoffPin: return tanvelle::describeFixedInput(out, &cutoffHz, "Cutoff", "1000");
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
    // The fault: the tail is forgotten, so a constant input is taken for a constant output.
    statuses.report(*this, 0, std::max(in != nullptr ? in->status : 0, numberOf(StreamStatus::ChangedOnce)));
  }

  void process(int32_t start, int32_t count) noexcept {
    if (output == nullptr || start < 0) return;
    for (int32_t k = start; k < start + count; ++k) {
      state += coefficient * ((input != nullptr ? input[k] : 0.0f) - state);
      output[k] = state;
    }
  }

  void fixedInputsChanged() noexcept {
    const double rate = getSampleRate() > 0.0f ? getSampleRate() : 44100.0;
    const double hz = std::clamp(static_cast<double>(cutoffHz), 0.0, rate / 2.0);
    const double w = 2.0 * 3.14159265358979323846 * (hz == hz ? hz : 0.0) / rate;
    coefficient = static_cast<float>(w / (1.0 + w));
  }

 private:
  float* output = nullptr;
  float* input = nullptr;
  float cutoffHz = 1000.0f;
  float coefficient = 0.0f;
  float state = 0.0f;
  tanvelle::OutputStatuses<1> statuses{tanvelle::statusRoutines<&HastyOnePole::process, &HastyOnePole::statuses,
                                                                &HastyOnePole::fixedInputsChanged>(),
                                       {OutputPin}};
};

TANVELLE_MODULES(tanvelle::declareModule<HastyOnePole>("zb:HastyOnePole",
                                                       "a one-pole low-pass that idles mid-glide"));
