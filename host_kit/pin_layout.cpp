#include "host_kit/pin_layout.h"

#include <algorithm>
#include <cstdio>

namespace {
// A module that answers every index would otherwise keep the host asking for ever.
constexpr int32_t maxDescriptions = 4096;
// A host's pin count can be any word; no host lays out more pins than a patch can connect.
constexpr int32_t maxLaidOutPins = 4096;

std::string textOrEmpty(const char* text) { return text != nullptr ? text : ""; }
}  // namespace

bool DescribedPin::takesPosition() const {
  return (record.flags & PinFlagSkip) == 0 || (record.flags & PinFlagKeep) != 0;
}

std::vector<DescribedPin> describePins(InterfaceBlock* block) {
  std::vector<DescribedPin> pins;
  for (int32_t index = 0; index < maxDescriptions; ++index) {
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
    const bool last = d + 1 == descriptions.size();
    int32_t positions = 1;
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
  const int32_t unrepeated = static_cast<int32_t>(layout.size());
  if (pinCount <= unrepeated) return layout;
  int32_t audioInputs = 0;
  for (const HostPin& pin : layout)
    if (descriptions[static_cast<size_t>(pin.description)].isAudioInput()) ++audioInputs;
  return layOutPins(descriptions, audioInputs + pinCount - unrepeated);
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
    rest &= ~flag.bit;
  }
  if (rest != 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", static_cast<uint32_t>(rest));
    text += (text.empty() ? "" : " | ") + std::string(hex);
  }
  return text.empty() ? "none" : text;
}
