// A waveshaper written with the standard library, as a module developer writes one: its curve
// is a table (std::vector) made at Open from breakpoints (std::array, put in order with
// std::sort) and held through std::unique_ptr, and its output's name is a std::string. Built
// with tanvelle_add_module it must load, reload and validate as any module does: the library's
// containers bring no thread-local slot into the DLL and keep no memory per load.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sdk/module_exports.h"
#include "sdk/output_statuses.h"
#include "sdk/pin_descriptions.h"
#include "sdk/process_routine.h"

namespace {

// (input, output) points of the curve from -1 to 1, in no particular order.
constexpr std::array<std::pair<float, float>, 5> breakpoints{
    {{1.0f, 1.0f}, {-1.0f, -1.0f}, {0.5f, 0.8f}, {0.0f, 0.0f}, {-0.5f, -0.8f}}};

class Curve {
 public:
  static constexpr size_t entries = 1025;

  // The breakpoints in order, joined by straight lines, sampled at `entries` even steps.
  Curve() : table(entries) {
    std::array<std::pair<float, float>, breakpoints.size()> points = breakpoints;
    std::sort(points.begin(), points.end());
    size_t segment = 0;
    for (size_t i = 0; i < entries; ++i) {
      const float x = -1.0f + 2.0f * static_cast<float>(i) / static_cast<float>(entries - 1);
      while (segment + 2 < points.size() && x > points[segment + 1].first) ++segment;
      const auto [x0, y0] = points[segment];
      const auto [x1, y1] = points[segment + 1];
      table[i] = y0 + (y1 - y0) * (x - x0) / (x1 - x0);
    }
  }

  // The curve at `x`, inputs beyond ±1 (and NaN) held at the ends.
  float at(float x) const noexcept {
    if (!(x > -1.0f)) x = -1.0f;
    if (x > 1.0f) x = 1.0f;
    const float position = (x + 1.0f) * 0.5f * static_cast<float>(entries - 1);
    const size_t below = std::min(static_cast<size_t>(position), entries - 2);
    const float fraction = position - static_cast<float>(below);
    return table[below] + (table[below + 1] - table[below]) * fraction;
  }

 private:
  std::vector<float> table;
};

}  // namespace

class Shaper : public SEModule_base {
 public:
  enum Pin : int32_t { OutputPin, InputPin };

  Shaper(HostCallback callback, void* hostHandle)
      : SEModule_base(callback, hostHandle), outputName("Shaped (" + std::to_string(breakpoints.size()) + " points)") {}

  bool describePin(int32_t index, PinDescription* out) override {
    switch (index) {
      case OutputPin: return tanvelle::describeAudioOutput(out, &output, outputName.c_str());
      case InputPin: return tanvelle::describeAudioInput(out, "Input");
      default: return false;
    }
  }

  void open() override {
    statuses.open(*this);
    SEModule_base::open();
    const SEPin* in = filledPinAt(InputPin);
    input = in != nullptr ? *static_cast<float* const*>(in->variable) : nullptr;
    curve = std::make_unique<Curve>();
  }

  // The output is a function of the input alone: it varies as the input does.
  void onPinStatusChange(SEPin*) override {
    const SEPin* in = filledPinAt(InputPin);
    const int32_t inputStatus = in != nullptr ? in->status : numberOf(StreamStatus::Constant);
    statuses.report(*this, 0, std::max(inputStatus, numberOf(StreamStatus::ChangedOnce)));
  }

  void process(int32_t start, int32_t count) noexcept {
    if (output == nullptr || start < 0 || curve == nullptr) return;
    for (int32_t k = start; k < start + count; ++k) output[k] = curve->at(input != nullptr ? input[k] : 0.0f);
  }

 private:
  float* output = nullptr;
  float* input = nullptr;
  std::unique_ptr<Curve> curve;
  std::string outputName;
  tanvelle::OutputStatuses<1> statuses{tanvelle::statusRoutines<&Shaper::process, &Shaper::statuses>(), {OutputPin}};
};

TANVELLE_MODULES(tanvelle::declareModule<Shaper>("zb:Shaper", "Waveshaper on a table of the standard library's"));
