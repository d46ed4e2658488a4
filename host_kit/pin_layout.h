// The pins a host holds for one instance: what the module describes, and the host positions
// those descriptions take once the user's sources are connected.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host_interface/interface_block.h"
#include "host_interface/pin_description.h"

struct DescribedPin {
  int32_t descriptionIndex = 0;
  PinDescription record{};  // as the module wrote it; its texts belong to the library
  std::string name;          // copies of the texts, empty where the module gave none
  std::string defaultValue;

  bool isAudio() const { return record.dataType == numberOf(PinDataType::AudioStream); }
  bool isAudioInput() const { return isAudio() && record.direction == numberOf(PinDirection::Input); }
  bool isAudioOutput() const { return isAudio() && record.direction == numberOf(PinDirection::Output); }
  // An input of Float32, Int32, Int16 or Int8: a value rather than a stream.
  bool isFixedInput() const;
  // Takes a host position: no PinFlagSkip, or PinFlagKeep as well.
  bool takesPosition() const;
  bool repeats() const { return (record.flags & PinFlagRepeat) != 0; }
};

// Asks an instance for DescribePin 0, 1, ... until it answers 0. Each record starts zeroed.
std::vector<DescribedPin> describePins(InterfaceBlock* block);

struct HostPin {
  int32_t position;
  int32_t description;  // index into the descriptions
  bool repeated;        // a further position of a repeating last description
};

// The positions a host gives the descriptions with `audioSources` sources to connect, in the
// order the module's own pin set-up counts them. A repeating last audio input takes one
// position per source left over for it, none when there is none; any other repeating last
// description takes one.
std::vector<HostPin> layOutPins(const std::vector<DescribedPin>& descriptions, int32_t audioSources);

// The positions for a host that holds `pinCount` pins: as many audio sources as fill that
// count (at most 4096 pins), or none when the descriptions alone take as many.
std::vector<HostPin> layOutPinsForCount(const std::vector<DescribedPin>& descriptions, int32_t pinCount);

// Fixed inputs: the host reaches one only through the variable its description names, writing
// the pin's value there (a float, int32, int16 or int8 as its type says) before the first
// process call. A description naming no variable has storage of the module's own, which the
// host cannot reach.

// The descriptions, each once, of the fixed inputs in `layout` that name a variable. A repeated
// position has no variable of its own.
std::vector<int32_t> valuedFixedInputs(const std::vector<DescribedPin>& descriptions,
                                       const std::vector<HostPin>& layout);
// Reads a value for a fixed input of `dataType`: the whole text, a finite number inside the
// type's range, and whole for the integer types. False with "not a number", "not a whole
// number" or "must be between LOW and HIGH" in `reason`.
bool readFixedValue(const std::string& text, int32_t dataType, double& value, std::string& reason);
// "-128 and 127", "-3.40282e+38 and 3.40282e+38".
std::string fixedValueRange(int32_t dataType);
// The described default as readFixedValue reads it; 0, and false, when it reads as none.
bool describedDefault(const DescribedPin& pin, double& value);
// Writes `value` into the variable the description names, as the pin's own type.
void writeFixedValue(const DescribedPin& pin, double value);

// "Int16", "AudioStream", ..., or the code in decimal for one the interface does not name.
std::string dataTypeName(int32_t dataType);
// "Repeat | 0x40", "none" for 0.
std::string flagNames(int32_t flags);
