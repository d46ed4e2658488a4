// A stereo swap: the left output carries the right input and the right output the left one,
// both times a fixed gain. Each output's status is its own, following the input it carries: one
// side can be constant while the other still varies, and the instance winds down only when
// neither varies.
#include <algorithm>
#include <array>
#include <cstdint>

#include "sdk/module_exports.h"
#include "sdk/output_statuses.h"
#include "sdk/pin_descriptions.h"
#include "sdk/process_routine.h"

class Stereo : public SEModule_base {
 public:
  enum Pin : int32_t { LeftOutputPin, RightOutputPin, LeftInputPin, RightInputPin, GainPin };
  enum Output : int32_t { Left, Right };

  using SEModule_base::SEModule_base;

  bool describePin(int32_t index, PinDescription* out) override {
    switch (index) {
      case LeftOutputPin: return tanvelle::describeAudioOutput(out, &outputs[Left], "Left Output");
      case RightOutputPin: return tanvelle::describeAudioOutput(out, &outputs[Right], "Right Output");
      case LeftInputPin: return tanvelle::describeAudioInput(out, "Left Input");
      case RightInputPin: return tanvelle::describeAudioInput(out, "Right Input");
      case GainPin: return tanvelle::describeFixedInput(out, &gain, "Gain", "1");
      default: return false;
    }
  }


  void open() override {
    statuses.open(*this);
    SEModule_base::open();
    for (const Output side : {Left, Right}) {
      const SEPin* in = filledPinAt(sourceOf(side));
      inputs[static_cast<size_t>(side)] = in != nullptr ? *static_cast<float* const*>(in->variable) : nullptr;
    }
  }

  // A new gain changes both outputs once; an input's status changes the output that carries it.
  void onPinStatusChange(SEPin* pin) override {
    for (const Output side : {Left, Right}) {
      if (pin->index != sourceOf(side) && pin->index != GainPin) continue;
      const SEPin* in = filledPinAt(sourceOf(side));
      const int32_t inputStatus = in != nullptr ? in->status : numberOf(StreamStatus::Constant);
      statuses.report(*this, side, std::max(inputStatus, numberOf(StreamStatus::ChangedOnce)));
    }
  }

  void process(int32_t start, int32_t count) noexcept {
    if (start < 0) return;
    for (const Output side : {Left, Right}) {
      float* out = outputs[static_cast<size_t>(side)];
      const float* in = inputs[static_cast<size_t>(side)];
      if (out == nullptr) continue;
      if (in == nullptr) {  // the host holds no such input: it reads as silence
        std::fill(out + start, out + start + count, 0.0f);
        continue;
      }
      for (int32_t k = start; k < start + count; ++k) out[k] = in[k] * gain;
    }
  }

 private:
  static int32_t sourceOf(Output side) { return side == Left ? RightInputPin : LeftInputPin; }

  std::array<float*, 2> outputs{};
  std::array<float*, 2> inputs{};  // by the output that carries each
  float gain = 1.0f;
  tanvelle::OutputStatuses<2> statuses{tanvelle::statusRoutines<&Stereo::process, &Stereo::statuses>(),
                                       {LeftOutputPin, RightOutputPin}};
};

TANVELLE_MODULES(tanvelle::declareModule<Stereo>("zb:Stereo", "Stereo swap with a gain"));
