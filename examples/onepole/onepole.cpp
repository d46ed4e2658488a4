// A one-pole low-pass: each output sample moves the filter's state a fraction of the way to the
// input, the fraction set by a cutoff in Hz and the sample rate. When the input stops changing
// the output still glides towards it (the filter's tail); once the state reaches a fixed point,
// so that every later sample has the same bits, the module says so at that sample and winds
// down from there.
#include <bit>
#include <cstdint>

#include "sdk/input_value.h"
#include "sdk/module_exports.h"
#include "sdk/output_statuses.h"
#include "sdk/pin_descriptions.h"
#include "sdk/process_routine.h"

class OnePole : public SEModule_base {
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
    // The host writes Cutoff before the first process call, not before Open: the coefficient
    // is worked out in fixedInputsChanged, which the starting routine calls then.
    statuses.open(*this);
    SEModule_base::open();
    opened = true;
    const SEPin* in = filledPinAt(InputPin);
    input = in != nullptr ? *static_cast<float* const*>(in->variable) : nullptr;
  }

  // The rate may change after Open; the coefficient follows it.
  void setSampleRate(float sampleRateHz) override {
    SEModule_base::setSampleRate(sampleRateHz);
    fixedInputsChanged();
    // Another coefficient may move a state that rested under the old one: glide until it rests.
    if (opened && filledPinAt(OutputPin) != nullptr) statuses.report(*this, 0, numberOf(StreamStatus::Varying));
  }

  void onPinStatusChange(SEPin* pin) override {
    if (pin->index == CutoffPin) fixedInputsChanged();  // the host tells of a new cutoff so
    const SEPin* in = filledPinAt(InputPin);
    inputConstant = in != nullptr && in->status < numberOf(StreamStatus::Varying);
    float value = 0.0f;
    if (inputConstant && tanvelle::currentInputValue(*this, in, value) &&
        std::bit_cast<uint32_t>(value) == std::bit_cast<uint32_t>(state)) {
      // Resting at the input's value already: nothing glides.
      statuses.report(*this, 0, numberOf(StreamStatus::ChangedOnce));
      return;
    }
    // Still gliding (or the input varies): process says when it settles.
    statuses.report(*this, 0, numberOf(StreamStatus::Varying));
  }

  void process(int32_t start, int32_t count) noexcept {
    if (output == nullptr || start < 0) return;
    const int32_t end = start + count;
    bool watchForRest = inputConstant && !statuses.noneVarying();
    for (int32_t k = start; k < end; ++k) {
      // A host that holds no input pin gives silence: the state glides to 0.
      const float x = input != nullptr ? input[k] : 0.0f;
      const float next = state + coefficient * (x - state);
      // The input is constant, so a step that leaves the state's bits as they were leaves them
      // so for good: the output holds from this sample on.
      if (watchForRest && std::bit_cast<uint32_t>(next) == std::bit_cast<uint32_t>(state)) {
        statuses.settle(*this, 0, k, end);
        watchForRest = false;
      }
      state = next;
      output[k] = next;
    }
  }

  // From the starting routine, and whenever the cutoff or the rate changes: no allocation.
  void fixedInputsChanged() noexcept {
    // The fraction w / (1 + w), w = 2π·fc/fs, is close to the exact 1 − e^(−w) well below the
    // Nyquist rate, and uses no library function, so every build computes the same bits.
    // Cutoffs outside (0, fs/2], and NaN, are held to that range.
    const double rate = getSampleRate() > 0.0f ? getSampleRate() : 44100.0;
    double hz = cutoffHz;
    if (!(hz > 0.0)) hz = 0.0;
    if (hz > rate / 2.0) hz = rate / 2.0;
    const double w = 2.0 * 3.14159265358979323846 * hz / rate;
    coefficient = static_cast<float>(w / (1.0 + w));
  }

 private:
  float* output = nullptr;
  float* input = nullptr;
  float cutoffHz = 1000.0f;
  float coefficient = 0.0f;
  float state = 0.0f;          // the last output sample
  bool inputConstant = false;  // as the last status event said; Varying until one comes
  bool opened = false;
  tanvelle::OutputStatuses<1> statuses{tanvelle::statusRoutines<&OnePole::process, &OnePole::statuses,
                                                                &OnePole::fixedInputsChanged>(),
                                       {OutputPin}};
};

TANVELLE_MODULES(tanvelle::declareModule<OnePole>("zb:OnePole", "One-pole low-pass with a cutoff in Hz"));
