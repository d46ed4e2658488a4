/*
 * Turns a module's own account of its pins into the positions a host connects, and carries values
 * given as text into the variables behind fixed inputs. describePins gathers the descriptions; a
 * layout refers to them by index, so it holds only for the vector it was made from. A value goes
 * from text through the range check of readFixedValue to writeFixedValue, which narrows it without
 * checking again. No state is kept between calls.
 */
#include "host_kit/pin_layout.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// A module that answers every index would otherwise keep the host asking for ever.
constexpr int32_t maxDescriptions = 4096;
// A host's pin count can be any word; no host lays out more pins than a patch can connect.
constexpr int32_t maxLaidOutPins = 4096;

std::string textOrEmpty(const char* text) { return text != nullptr ? text : ""; }

struct FixedRange {
  double low, high;
  bool whole;
};

// This switch decides both which types count as fixed and what they accept. A type added here
// needs a case in writeFixedValue too, or its values would pass the check and then be dropped.
bool fixedRange(int32_t dataType, FixedRange& range) {
  switch (static_cast<PinDataType>(dataType)) {
    case PinDataType::Float32: range = {-FLT_MAX, FLT_MAX, false}; return true;
    case PinDataType::Int32: range = {INT32_MIN, INT32_MAX, true}; return true;
    case PinDataType::Int16: range = {INT16_MIN, INT16_MAX, true}; return true;
    case PinDataType::Int8: range = {INT8_MIN, INT8_MAX, true}; return true;
    default: return false;
  }
}

// Integers go through int64_t because to_string of a double would give "127.000000". The %g form
// keeps six digits, enough for a message but not for reading the exact limit back.
std::string rangeNumber(double value, bool whole) {
  if (whole) return std::to_string(static_cast<int64_t>(value));
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}
}  // namespace

bool DescribedPin::isFixedInput() const {
  FixedRange range{};
  return record.direction == numberOf(PinDirection::Input) && fixedRange(record.dataType, range);
}

bool DescribedPin::takesPosition() const {
  return (record.flags & PinFlagSkip) == 0 || (record.flags & PinFlagKeep) != 0;
}

std::vector<DescribedPin> describePins(InterfaceBlock* block) {
  std::vector<DescribedPin> pins;
  for (int32_t index = 0; index < maxDescriptions; ++index) {
    // Made anew each turn, so a field the module leaves unwritten reads as zero and not as the
    // previous description's.
    DescribedPin pin;
    pin.descriptionIndex = index;
    if (block->dispatch(block, numberOf(DispatchOpcode::DescribePin), index, 0, &pin.record, 0.0f) == 0)
      break;
    pin.name = textOrEmpty(pin.record.name);
    pin.defaultValue = textOrEmpty(pin.record.defaultValue);
    pins.push_back(pin);
  }
  return pins;
}

std::vector<HostPin> layOutPins(const std::vector<DescribedPin>& descriptions, int32_t audioSources) {
  std::vector<HostPin> pins;
  int32_t audioInputs = 0;
  for (size_t d = 0; d < descriptions.size(); ++d) {
    const DescribedPin& description = descriptions[d];
    if (!description.takesPosition()) continue;
    // Last among all descriptions, not among those that take a position: a skipped one at the end
    // leaves a repeating pin before it with a single position.
    const bool last = d + 1 == descriptions.size();
    int32_t positions = 1;
    // With 4 sources and two plain audio inputs ahead, the repeating one takes 4 - 2 = 2
    // positions, the second marked repeated. With 1 source the difference is negative, and max
    // turns it into none.
    if (last && description.repeats() && description.isAudioInput())
      positions = std::max(0, audioSources - audioInputs);
    for (int32_t i = 0; i < positions; ++i)
      pins.push_back({static_cast<int32_t>(pins.size()), static_cast<int32_t>(d), i > 0});
    if (description.isAudioInput()) audioInputs += positions;
  }
  return pins;
}

std::vector<HostPin> layOutPinsForCount(const std::vector<DescribedPin>& descriptions, int32_t pinCount) {
  pinCount = std::min(pinCount, maxLaidOutPins);
  std::vector<HostPin> layout = layOutPins(descriptions, 0);
  // With no sources a repeating last audio input takes no position, so this counts the pins that
  // are there whatever gets connected.
  const int32_t unrepeated = static_cast<int32_t>(layout.size());
  // A negative count ends here too.
  if (pinCount <= unrepeated) return layout;
  int32_t audioInputs = 0;
  for (const HostPin& pin : layout)
    if (descriptions[static_cast<size_t>(pin.description)].isAudioInput()) ++audioInputs;
  // The plain audio inputs use up their sources first, so they are added to the pins still to
  // fill. Take two plain audio inputs, an output and a repeating input, with 5 pins: 2 + 5 - 3 = 4
  // sources, of which the last input gets 4 - 2 = 2, and 3 + 2 = 5. Without a repeating last audio
  // input the layout stays as it was.
  return layOutPins(descriptions, audioInputs + pinCount - unrepeated);
}

std::vector<int32_t> valuedFixedInputs(const std::vector<DescribedPin>& descriptions,
                                       const std::vector<HostPin>& layout) {
  std::vector<int32_t> valued;
  for (const HostPin& pin : layout) {
    const DescribedPin& description = descriptions[static_cast<size_t>(pin.description)];
    // The null test matters to writeFixedValue, which copies through the variable without looking.
    if (!pin.repeated && description.isFixedInput() && description.record.variable != nullptr)
      valued.push_back(pin.description);
  }
  return valued;
}

std::string fixedValueRange(int32_t dataType) {
  FixedRange range{};
  if (!fixedRange(dataType, range)) return "";
  return rangeNumber(range.low, range.whole) + " and " + rangeNumber(range.high, range.whole);
}

// On failure value keeps what the caller had, and on success reason does; describedDefault relies
// on this and sets its own 0.
bool readFixedValue(const std::string& text, int32_t dataType, double& value, std::string& reason) {
  FixedRange range{};
  if (!fixedRange(dataType, range)) {
    reason = "not a value of " + dataTypeName(dataType);
    return false;
  }
  // Read as modhost reads every number: strtod and strtoll alone skip leading space, stop at
  // "1x", and take "nan".
  const bool starts = !text.empty() && (range.whole ? std::isdigit(static_cast<unsigned char>(text[0])) ||
                                                          text[0] == '-' || text[0] == '+'
                                                    : !std::isspace(static_cast<unsigned char>(text[0])));
  // The conversions set errno on a range error but never clear it, so an old ERANGE would be taken
  // for this one.
  errno = 0;
  char* end = nullptr;
  double parsed = 0;
  // Base 10 is fixed: "010" is ten, and "0x10" stops at the x and is refused below. The integer
  // types here fit in 32 bits, so a double holds each accepted value exactly.
  if (starts)
    parsed = range.whole ? static_cast<double>(std::strtoll(text.c_str(), &end, 10)) : std::strtod(text.c_str(), &end);
  // A lone "-" converts nothing and leaves end at the start, so it fails here as well. Comparing
  // with the full size also refuses text with a zero byte inside.
  if (!starts || end != text.c_str() + text.size() || std::isnan(parsed)) {
    reason = range.whole ? "not a whole number" : "not a number";
    return false;
  }
  // A value too small for a float is 0; one too large is out of range, as is an infinity.
  const bool overflowed = errno == ERANGE && std::fabs(parsed) > 1.0;
  // For Float32, "1e-400" comes back near 0 and passes even if ERANGE is set, while "1e999" is
  // refused. For Int8, "300" parses without error and fails against 127.
  if (overflowed || !std::isfinite(parsed) || parsed < range.low || parsed > range.high) {
    reason = "must be between " + fixedValueRange(dataType);
    return false;
  }
  value = parsed;
  return true;
}

bool describedDefault(const DescribedPin& pin, double& value) {
  std::string unused;
  if (readFixedValue(pin.defaultValue, pin.record.dataType, value, unused)) return true;
  // A pin with no default has an empty text, which fails like a malformed one and ends here.
  value = 0;
  return false;
}

// The variable must not be null and the value must lie in the type's range, since converting an
// out-of-range double to an integer is undefined.
void writeFixedValue(const DescribedPin& pin, double value) {
  // Copied byte for byte: nothing says the module aligned its variable.
  void* variable = pin.record.variable;
  switch (static_cast<PinDataType>(pin.record.dataType)) {
    case PinDataType::Float32: {
      const auto typed = static_cast<float>(value);
      std::memcpy(variable, &typed, sizeof typed);
      break;
    }
    case PinDataType::Int32: {
      const auto typed = static_cast<int32_t>(value);
      std::memcpy(variable, &typed, sizeof typed);
      break;
    }
    case PinDataType::Int16: {
      const auto typed = static_cast<int16_t>(value);
      std::memcpy(variable, &typed, sizeof typed);
      break;
    }
    case PinDataType::Int8: {
      const auto typed = static_cast<int8_t>(value);
      std::memcpy(variable, &typed, sizeof typed);
      break;
    }
    default: break;
  }
}

std::string dataTypeName(int32_t dataType) {
  const char* name = pinDataTypeName(static_cast<PinDataType>(dataType));
  return name != nullptr ? name : "type " + std::to_string(dataType);
}

std::string flagNames(int32_t flags) {
  struct Named {
    int32_t bit;
    const char* name;
  };
  static constexpr Named named[] = {{PinFlagRepeat, "Repeat"}, {PinFlagSkip, "Skip"}, {PinFlagKeep, "Keep"}};
  std::string text;
  int32_t rest = flags;
  for (const Named& flag : named) {
    if ((flags & flag.bit) == 0) continue;
    text += (text.empty() ? "" : " | ") + std::string(flag.name);
    // Named bits are struck off, so whatever is left prints as a single hexadecimal number after
    // the names.
    rest &= ~flag.bit;
  }
  if (rest != 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", static_cast<uint32_t>(rest));
    text += (text.empty() ? "" : " | ") + std::string(hex);
  }
  return text.empty() ? "none" : text;
}
