// The descriptions a module's describePin writes, one call a pin: each writes only the fields
// that kind of pin needs (the host owns the others) and answers true, so that a case of the
// switch is one line:
//
//   case OutputPin: return tanvelle::describeAudioOutput(out, &output, "Output");
//   case InputPin:  return tanvelle::describeAudioInput(out, "Input");
//   case GainPin:   return tanvelle::describeFixedInput(out, &gain, "Gain", "1");
#pragma once

#include <cstdint>
#include <type_traits>

#include "host_interface/pin_description.h"

namespace tanvelle {

// An audio output: the host writes its buffer's address into `buffer` before the first call.
inline bool describeAudioOutput(PinDescription* out, float** buffer, const char* name) {
  out->variable = buffer;
  out->direction = numberOf(PinDirection::Output);
  out->dataType = numberOf(PinDataType::AudioStream);
  out->name = name;
  return true;
}

// An audio input without a variable: the base class asks the host for its buffer at Open, and
// the pin's record holds it. `flags` as PinFlagRepeat for a group that repeats.
inline bool describeAudioInput(PinDescription* out, const char* name, int32_t flags = 0) {
  out->direction = numberOf(PinDirection::Input);
  out->dataType = numberOf(PinDataType::AudioStream);
  out->name = name;
  out->defaultValue = "0";
  if (flags != 0) out->flags = flags;
  return true;
}

// A fixed input: the host writes its value, of the variable's type, into the variable before
// the first process call and whenever it changes it. `defaultValue` is what hosts start with.
template <class T>
constexpr PinDataType fixedInputType() {
  if constexpr (std::is_same_v<T, float>) return PinDataType::Float32;
  else if constexpr (std::is_same_v<T, int32_t>) return PinDataType::Int32;
  else if constexpr (std::is_same_v<T, int16_t>) return PinDataType::Int16;
  else {
    static_assert(std::is_same_v<T, int8_t>, "a fixed input's variable is a float, int32_t, int16_t or int8_t");
    return PinDataType::Int8;
  }
}

template <class T>
bool describeFixedInput(PinDescription* out, T* value, const char* name, const char* defaultValue) {
  out->variable = value;
  out->direction = numberOf(PinDirection::Input);
  out->dataType = numberOf(fixedInputType<T>());
  out->name = name;
  out->defaultValue = defaultValue;
  return true;
}

}  // namespace tanvelle
