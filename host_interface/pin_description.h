// How a module describes its pins to the host, and the values the host reports per pin.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host_interface/interface_block.h"

extern "C" {

// Filled by describePin. Asked by the base class at Open (zeroed before each call) and by the
// host through DescribePin (fields the module does not write keep what the host put there).
struct PinDescription {
  void* variable;            // module variable that holds the pin's value, or null
  int32_t direction;         // PinDirection
  int32_t dataType;          // PinDataType
  const char* name;          // static text
  const char* defaultValue;  // static text
  uint32_t reserved20;       // neither set nor read by the module
  int32_t flags;             // pin flags below; unknown bits pass through unchanged
  uint32_t reserved28;       // neither set nor read by the module
};

}  // extern "C"

enum class PinDirection : int32_t { Input = 0, Output = 1 };

enum class PinDataType : int32_t {
  Int16 = 0,
  Int8 = 4,
  AudioStream = 5,
  Float32 = 6,
  Int32 = 8,
};

// Bits the base class acts on during pin set-up; the host interprets the others. Bits of a
// word that may hold any others, so plain constants rather than an enum.
constexpr int32_t PinFlagRepeat = 0x08;  // the last description repeats for every further host pin
constexpr int32_t PinFlagSkip = 0x400;   // the description takes no host pin position ...
constexpr int32_t PinFlagKeep = 0x8000;  // ... unless this bit cancels the skip

// StreamStatus: 0 and 1 are constant; 2 and above vary sample by sample. A pin's status is any
// word the host sends, so it is kept as a number and compared with numberOf(...).
enum class StreamStatus : int32_t {
  Constant = 0,
  ChangedOnce = 1,  // seen only while the owner is told, then back to Constant
  Varying = 2,
};

// "Int16", "AudioStream", ...; null for a type outside the table.
constexpr const char* pinDataTypeName(PinDataType type) noexcept {
  switch (type) {
    case PinDataType::Int16: return "Int16";
    case PinDataType::Int8: return "Int8";
    case PinDataType::AudioStream: return "AudioStream";
    case PinDataType::Float32: return "Float32";
    case PinDataType::Int32: return "Int32";
  }
  return nullptr;
}

#if TANVELLE_32BIT_LAYOUT
static_assert(sizeof(PinDescription) == 32, "PinDescription is eight 32-bit fields");
static_assert(offsetof(PinDescription, direction) == 4);
static_assert(offsetof(PinDescription, dataType) == 8);
static_assert(offsetof(PinDescription, name) == 12);
static_assert(offsetof(PinDescription, defaultValue) == 16);
static_assert(offsetof(PinDescription, reserved20) == 20);
static_assert(offsetof(PinDescription, flags) == 24);
static_assert(offsetof(PinDescription, reserved28) == 28);
#endif
