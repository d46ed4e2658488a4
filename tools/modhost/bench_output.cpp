#include "tools/modhost/bench_output.h"

#include "reference_host/pin_lookup.h"
#include "tools/modhost/printable_text.h"

namespace {

bool benchable(const DescribedPin& pin) { return pin.isAudioOutput() && pin.takesPosition(); }

std::string described(const DescribedPin& pin) {
  return std::to_string(pin.descriptionIndex) + " '" + printableText(pin.name, 64) + "'";
}

// Why the pin cannot be timed as an output; empty when it can.
std::string unbenchable(const DescribedPin& pin) {
  if (benchable(pin)) return "";
  if (pin.isAudioOutput()) return "skipped, so no host holds it";
  if (pin.isAudioInput()) return "an audio input";
  const bool output = pin.record.direction == numberOf(PinDirection::Output);
  return std::string(output ? "an output" : "an input") + " of " + dataTypeName(pin.record.dataType);
}

}  // namespace

std::string benchableOutputs(const std::vector<DescribedPin>& descriptions) {
  std::string list;
  for (const DescribedPin& pin : descriptions)
    if (benchable(pin)) list += (list.empty() ? "" : ", ") + described(pin);
  return list;
}

bool chooseBenchOutput(const std::vector<DescribedPin>& descriptions, const std::string& given, size_t& chosen,
                       std::string& error) {
  if (given.empty()) {
    for (size_t d = 0; d < descriptions.size(); ++d)
      if (benchable(descriptions[d])) {
        chosen = d;
        return true;
      }
    error = "the module has no audio output";
    return false;
  }
  const std::string allowed = "; audio outputs: " + benchableOutputs(descriptions);
  size_t found = 0;
  if (!findDescription(descriptions, given, found, error)) {
    error = "--output " + printableText(given, 64) + ": " + error + allowed;
    return false;
  }
  if (const std::string why = unbenchable(descriptions[found]); !why.empty()) {
    error = "--output " + printableText(given, 64) + ": pin " + described(descriptions[found]) + " is " + why + allowed;
    return false;
  }
  chosen = found;
  return true;
}
