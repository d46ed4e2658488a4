// A delay line: the output is the input of a fixed number of seconds before. The line is sized
// for the longest delay at the sample rate in force, so it is allocated at Open and again when
// the rate changes, never in a process call; the delay itself comes from a fixed input, which
// the host writes only before the first process call. When the input turns constant the line
// still drains what it held (the tail): once it holds nothing but the constant, the module says
// so at that sample and winds down from there.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <new>

#include "sdk/module_exports.h"
#include "sdk/output_statuses.h"
#include "sdk/pin_descriptions.h"
#include "sdk/process_routine.h"

class Delay : public SEModule_base {
 public:
  enum Pin : int32_t { OutputPin, InputPin, DelayPin };
  static constexpr double longestDelaySeconds = 1.0;

  using SEModule_base::SEModule_base;
  ~Delay() override { delete[] line; }

  bool describePin(int32_t index, PinDescription* out) override {
    switch (index) {
      case OutputPin: return tanvelle::describeAudioOutput(out, &output, "Output");
      case InputPin: return tanvelle::describeAudioInput(out, "Input");
      case DelayPin: return tanvelle::describeFixedInput(out, &delaySeconds, "Delay", "0.25");  // 0 to 1 s
      default: return false;
    }
  }


  void open() override {
    statuses.open(*this);
    SEModule_base::open();
    const SEPin* in = filledPinAt(InputPin);
    input = in != nullptr ? *static_cast<float* const*>(in->variable) : nullptr;
    if (line != nullptr)
      allocateLineAgain();  // opened again
    else
      allocateLine();
  }

  void setSampleRate(float sampleRateHz) override {
    SEModule_base::setSampleRate(sampleRateHz);
    if (line != nullptr) allocateLineAgain();  // before Open, Open sizes it
  }

  void onPinStatusChange(SEPin* pin) override {
    if (pin->index == DelayPin) fixedInputsChanged();
    const SEPin* in = filledPinAt(InputPin);
    inputConstant = in != nullptr && in->status < numberOf(StreamStatus::Varying);
    // Until the line has drained, the output varies; process says when it no longer does.
    statuses.report(*this, 0, numberOf(StreamStatus::Varying));
  }

  void process(int32_t start, int32_t count) noexcept {
    if (output == nullptr || start < 0) return;
    const int32_t end = start + count;
    if (line == nullptr) {  // no memory for the line: silence, which Varying still tells truly
      std::fill(output + start, output + end, 0.0f);
      return;
    }
    bool watchForRest = inputConstant && !statuses.noneVarying();
    for (int32_t k = start; k < end; ++k) {
      // Read before the write: the host may give one buffer for both. A host that holds no
      // input pin gives silence.
      const float in = input != nullptr ? input[k] : 0.0f;
      const uint32_t bits = std::bit_cast<uint32_t>(in);
      equalRun = bits == lastInputBits ? std::min(equalRun, lineSamples) + 1 : 1;
      lastInputBits = bits;
      line[writeAt] = in;
      const int32_t readAt = writeAt >= delaySamples ? writeAt - delaySamples : writeAt - delaySamples + lineSamples;
      output[k] = line[readAt];
      writeAt = writeAt + 1 < lineSamples ? writeAt + 1 : 0;
      // The line reads back what came delaySamples ago: once that many and this one were all
      // the same constant, every later output is that constant too.
      if (watchForRest && equalRun > delaySamples) {
        statuses.settle(*this, 0, k, end);
        watchForRest = false;
      }
    }
  }

  // From the starting routine and when the host tells of a new delay: no allocation.
  void fixedInputsChanged() noexcept {
    const double seconds = std::clamp(static_cast<double>(delaySeconds), 0.0, longestDelaySeconds);
    // NaN compares false everywhere and comes through clamp: it means no delay.
    const double samples = seconds == seconds ? seconds * lineRate() + 0.5 : 0.0;
    delaySamples = std::clamp(static_cast<int32_t>(samples), 0, std::max(lineSamples - 1, 0));
  }

 private:
  // The rate the line is sized for: a host's rate held to 1 Hz to 1 MHz, and NaN (which
  // compares false everywhere, and so would come through a clamp) taken as the default.
  double lineRate() {
    const double rate = getSampleRate();
    return rate == rate ? std::clamp(rate, 1.0, 1.0e6) : 44100.0;
  }

  // One sample more than the longest delay at the rate in force, zeroed; on failure no line.
  void allocateLine() {
    delete[] line;
    lineSamples = static_cast<int32_t>(longestDelaySeconds * lineRate()) + 1;
    line = new (std::nothrow) float[static_cast<size_t>(lineSamples)]();
    if (line == nullptr) lineSamples = 0;
    writeAt = 0;
    equalRun = 0;  // the new line holds silence, not the run of inputs the old one held
    fixedInputsChanged();
  }

  // A new line is silent: an output told constant before must drain it again.
  void allocateLineAgain() {
    allocateLine();
    if (filledPinAt(OutputPin) != nullptr) statuses.report(*this, 0, numberOf(StreamStatus::Varying));
  }

  float* output = nullptr;
  float* input = nullptr;
  float delaySeconds = 0.25f;
  float* line = nullptr;  // owned, lineSamples samples, a ring written at writeAt
  int32_t lineSamples = 0;
  int32_t writeAt = 0;
  int32_t delaySamples = 0;
  // How many input samples in a row, up to the last one, had the same bits.
  int32_t equalRun = 0;
  uint32_t lastInputBits = 0;
  bool inputConstant = false;
  tanvelle::OutputStatuses<1> statuses{
      tanvelle::statusRoutines<&Delay::process, &Delay::statuses, &Delay::fixedInputsChanged>(), {OutputPin}};
};

TANVELLE_MODULES(tanvelle::declareModule<Delay>("zb:Delay", "Delay line of up to a second"));
