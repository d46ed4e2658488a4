/*
 * Tabulates what a script generator may write to, with one entry for each pin count from 0 to
 * host_script::mostPins. The table comes either from a module's own descriptions, laid out afresh
 * at each count, or from an assumed output followed by audio inputs. Entries are found by their
 * index, so both builders must append them in ascending order from 0.
 */
#include "validator/module_shape.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "validator/host_script.h"

namespace {

// The values a user might set: the default, 0, 1, -1, half and double the default, each the
// pin's type holds, once.
std::vector<float> valuesFor(const DescribedPin& pin) {
  double standard = 0;
  describedDefault(pin, standard);
  std::vector<float> values;
  for (double value : {standard, 0.0, 1.0, -1.0, standard / 2, standard * 2}) {
    char text[32];
    // A pin of another type than Float32 gets whole numbers: a default of 5 yields 5, 0, 1, -1, 2
    // (from 2.5) and 10.
    std::snprintf(text, sizeof text, "%.9g", pin.record.dataType == numberOf(PinDataType::Float32) ? value : std::trunc(value));
    double read = 0;
    std::string reason;
    // The bound lies below the largest float, so the narrowing that follows stays finite.
    if (!readFixedValue(text, pin.record.dataType, read, reason) || std::fabs(read) > 3.0e38) continue;
    const auto single = static_cast<float>(read);
    if (std::find(values.begin(), values.end(), single) == values.end()) values.push_back(single);
  }
  return values;
}

}  // namespace

const PinsShape& ModuleShape::at(int32_t pins) const {
  static const PinsShape none;
  return pins >= 0 && static_cast<size_t>(pins) < atPinCount.size() ? atPinCount[static_cast<size_t>(pins)] : none;
}

ModuleShape ModuleShape::of(const std::vector<DescribedPin>& descriptions) {
  ModuleShape shape;
  for (int32_t pins = 0; pins <= host_script::mostPins; ++pins) {
    PinsShape& at = shape.atPinCount.emplace_back();
    for (const HostPin& pin : layOutPinsForCount(descriptions, pins)) {
      const DescribedPin& description = descriptions[static_cast<size_t>(pin.description)];
      if (description.isAudioInput() && pin.position < pins) at.audioInputs.push_back(pin.position);
      // Repeated pins count as audio inputs above but are left out here.
      if (!pin.repeated && description.isFixedInput() && description.record.variable != nullptr && pin.position < pins)
        if (std::vector<float> values = valuesFor(description); !values.empty())
          at.fixedInputs.push_back({pin.position, std::move(values)});
    }
    std::sort(at.audioInputs.begin(), at.audioInputs.end());
  }
  return shape;
}

// At 4 pins the inputs are 1, 2 and 3; at 0 or 1 there are none.
ModuleShape ModuleShape::outputThenInputs() {
  ModuleShape shape;
  for (int32_t pins = 0; pins <= host_script::mostPins; ++pins) {
    PinsShape& at = shape.atPinCount.emplace_back();
    for (int32_t position = 1; position < pins; ++position) at.audioInputs.push_back(position);
  }
  return shape;
}
