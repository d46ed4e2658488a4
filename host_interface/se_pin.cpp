/*
 * Fills one pin record and settles where its value lives: the module's named variable, the
 * record's own storage, or nowhere.
 */
#include "host_interface/se_pin.h"

void SEPin::setUp(SEModule_base& owner, int32_t position, const PinDescription& description,
                  bool useNamedVariable, PinBufferRequest askHostForBuffer) {
  module = &owner;
  index = position;
  dataType = description.dataType;
  status = numberOf(StreamStatus::Constant);
  storage = PinStorage{};
  if (useNamedVariable && description.variable != nullptr) {
    // Returning here means no buffer is requested from the host, even for an AudioStream pin.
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
      // A null answer is stored unchanged.
      storage.audioBuffer = askHostForBuffer(owner, position);
      break;
    default:
      variable = nullptr;  // a type without own storage
      break;
  }
}
