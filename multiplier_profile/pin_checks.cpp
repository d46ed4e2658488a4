// The multiplier's two pin descriptions read back as its profile states them, field by field,
// into records the host filled with a pattern first, so that a field the module must leave
// alone shows when it is written.
#include <cstdio>
#include <cstring>

#include "multiplier_profile/profile_checks.h"
#include "validator/check_helpers.h"

namespace {

constexpr unsigned char hostPattern = 0xA5;

// Whether `text` reads as `expected`, looking no further than one byte past its length: a
// text run into the next is a different text, found without reading on.
bool textIs(const char* text, const char* expected) {
  if (text == nullptr) return false;
  for (size_t k = 0;; ++k) {
    if (text[k] != expected[k]) return false;
    if (expected[k] == '\0') return true;
  }
}

std::string hex(int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
  return text;
}

struct StatedPin {
  int32_t index;
  const char* name;
  int32_t direction;
  const char* defaultValue;  // null: not written
  bool flagsWritten;
  int32_t flags;
  bool namesVariable;  // false: variable left as the host filled it
};

const StatedPin statedPins[] = {
    {0, "Output", numberOf(PinDirection::Output), nullptr, false, 0, true},
    {1, "Input", numberOf(PinDirection::Input), "0", true, PinFlagRepeat | 0x40, false},
};

void checkStatedPin(CheckContext& context, HarnessInstance& instance, const StatedPin& stated) {
  PinDescription record;
  std::memset(&record, hostPattern, sizeof record);
  const PinDescription filled = record;
  const std::string which = "DescribePin(" + std::to_string(stated.index) + ") \"" + stated.name + "\"";
  const intptr_t answer = instance.dispatch(DispatchOpcode::DescribePin, stated.index, 0, &record);
  if (answer != 1) {
    context.fail(which + " answered " + std::to_string(answer) + ", not 1");
    return;
  }
  if (!textIs(record.name, stated.name)) context.fail(which + ": the name is not \"" + std::string(stated.name) + "\"");
  if (record.direction != stated.direction)
    context.fail(which + ": direction " + std::to_string(record.direction) + ", not " + std::to_string(stated.direction));
  if (record.dataType != numberOf(PinDataType::AudioStream))
    context.fail(which + ": data type " + std::to_string(record.dataType) + ", not 5 (an audio stream)");
  if (stated.namesVariable && (record.variable == nullptr || record.variable == filled.variable))
    context.fail(which + ": names no variable for the host to write the buffer's address into");
  if (!stated.namesVariable && record.variable != filled.variable)
    context.fail(which + ": wrote variable, which it must leave as the host filled it");
  if (stated.defaultValue != nullptr && !textIs(record.defaultValue, stated.defaultValue))
    context.fail(which + ": the default is not \"" + std::string(stated.defaultValue) + "\"");
  if (stated.defaultValue == nullptr && record.defaultValue != filled.defaultValue)
    context.fail(which + ": wrote a default, which it must leave as the host filled it");
  if (stated.flagsWritten && record.flags != stated.flags)
    context.fail(which + ": flags " + hex(record.flags) + ", not " + hex(stated.flags));
  if (!stated.flagsWritten && record.flags != filled.flags)
    context.fail(which + ": wrote flags, which it must leave as the host filled them");
}

void checkPins(CheckContext& context) {
  auto instance = createInstance(context, InstanceSetup{});
  if (!instance) return;
  for (const StatedPin& stated : statedPins) checkStatedPin(context, *instance, stated);
  PinDescription record;
  std::memset(&record, hostPattern, sizeof record);
  if (instance->dispatch(DispatchOpcode::DescribePin, 2, 0, &record) != 0)
    context.fail("DescribePin(2) answered, but the multiplier describes two pins");
}

}  // namespace

void addMultiplierPinCheck(std::vector<Check>& checks) {
  checks.push_back({"multiplier.pins",
                    "the Output and the repeating Input described field by field as stated, variable and the "
                    "fields not stated left as the host filled them",
                    checkPins, CheckKind::Profile});
  char pattern[8];
  std::snprintf(pattern, sizeof pattern, "0x%02X", hostPattern);
  checks.back().parameters = {{"host pattern", pattern}};
}
