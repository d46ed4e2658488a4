// A follower (its output is its input) whose every process call tells its output's status 16384
// times at the call's first sample, as many requests as a host keeps from one call: ChangedOnce,
// whatever the input does, or Varying and ChangedOnce in turn, ending on ChangedOnce. Each call
// so says its output holds its first sample while it follows a varying input, which a host that
// honours statuses hears as a held value; a checker that keeps every report meanwhile runs out
// of memory before it says so.
#pragma once

#include <cstdint>

#include "sdk/pin_descriptions.h"
#include "sdk/process_routine.h"

constexpr int32_t statusReportsPerCall = 16384;

template <bool alternating>
class StatusFlood : public SEModule_base {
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
    setProcessRoutine(tanvelle::processRoutine<&StatusFlood::process>(), 0, 0, 0);
    SEModule_base::open();
    const SEPin* in = filledPinAt(InputPin);
    input = in != nullptr ? *static_cast<float* const*>(in->variable) : nullptr;
  }

  void process(int32_t start, int32_t count) noexcept {
    if (output == nullptr || start < 0 || count <= 0) return;
    for (int32_t k = start; k < start + count; ++k) output[k] = (input != nullptr ? input[k] : 0.0f);
    auto* const first = reinterpret_cast<void*>(callHost(HostOpcode::GetBufferStartClock, OutputPin) + start);
    for (int32_t r = 0; r < statusReportsPerCall; ++r) {
      const bool last = r + 1 == statusReportsPerCall;
      const auto status = alternating && !last && r % 2 == 0 ? StreamStatus::Varying : StreamStatus::ChangedOnce;
      callHost(HostOpcode::SetPinStatus, OutputPin, numberOf(status), first);
    }
  }

 private:
  float* output = nullptr;
  float* input = nullptr;
};
