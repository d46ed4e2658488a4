#include "host_interface/se_pin.h"

#include <new>

#include "host_interface/se_module_base.h"

namespace {

bool takesHostPosition(const PinDescription& description) {
  return (description.flags & PinFlagSkip) == 0 || (description.flags & PinFlagKeep) != 0;
}

}  // namespace

void SEPin::setUp(SEModule_base& owner, int32_t position, const PinDescription& description,
                  bool useNamedVariable) {
  module = &owner;
  index = position;
  dataType = description.dataType;
  status = numberOf(StreamStatus::Constant);
  storage = PinStorage{};
  if (useNamedVariable && description.variable != nullptr) {
    variable = description.variable;
    return;
  }
  variable = &storage;
  switch (static_cast<PinDataType>(description.dataType)) {
    case PinDataType::Int16:
    case PinDataType::Int8:
    case PinDataType::Float32:
    case PinDataType::Int32:
      break;  // zeroed above
    case PinDataType::AudioStream:
      storage.audioBuffer =
          reinterpret_cast<float*>(owner.callHost(HostOpcode::GetPinBuffer, position));
      break;
    default:
      variable = nullptr;  // a type without own storage
      break;
  }
}

void SEModule_base::setUpPins() {
  // A second Open rebuilds from scratch instead of leaking the first set of records.
  delete[] pins;
  pins = nullptr;
  pinCount = 0;

  intptr_t hostPinCount = callHost(HostOpcode::GetPinCount);
  if (hostPinCount > 0 && hostPinCount <= maxPinCount) {
    // Value-initialised, so records that set-up does not reach read as unfilled. On failure
    // the instance simply has no pins, which every later operation treats as "no inputs".
    pins = new (std::nothrow) SEPin[static_cast<size_t>(hostPinCount)]();
    if (pins != nullptr) pinCount = static_cast<int32_t>(hostPinCount);
  }

  PinDescription description{};
  int32_t descriptionIndex = 0;
  int32_t position = 0;
  bool described = describePin(descriptionIndex, &description);
  while (described && position < pinCount) {
    if (takesHostPosition(description)) {
      pins[position].setUp(*this, position, description, true);
      ++position;
    }
    ++descriptionIndex;
    description = PinDescription{};
    described = describePin(descriptionIndex, &description);
  }

  // Whatever the module writes for the last index it was asked about stands for every host pin
  // the descriptions did not cover. Only the fields written count, not the result.
  PinDescription last{};
  describePin(descriptionIndex - 1, &last);
  if (takesHostPosition(last) && (last.flags & PinFlagRepeat) != 0) {
    for (int32_t repeated = position; repeated < pinCount; ++repeated) {
      pins[repeated].setUp(*this, repeated, last, false);
    }
  }
}
