// The host positions a module's descriptions take for a number of sources.
#include <gtest/gtest.h>

#include "host_kit/pin_layout.h"

namespace {

// Checks layOutPins against a table of hand-built descriptions: each case gives descriptions and a
// number of sources, and lists the host pins it should yield in order. The helper fills only
// direction, type and flags, leaving the rest of the record as DescribedPin makes it. A second
// test fixes the text printed for flags and data types.
DescribedPin describe(int32_t direction, int32_t flags, PinDataType type = PinDataType::AudioStream) {
  DescribedPin pin;
  pin.record.direction = direction;
  pin.record.dataType = numberOf(type);
  pin.record.flags = flags;
  return pin;
}

TEST(PinLayout, PositionsForTheSources) {
  const DescribedPin output = describe(numberOf(PinDirection::Output), 0);
  const DescribedPin input = describe(numberOf(PinDirection::Input), 0);
  // The extra 0x40 bit must not stop the pin from repeating.
  const DescribedPin repeating = describe(numberOf(PinDirection::Input), PinFlagRepeat | 0x40);
  struct Case {
    const char* name;
    std::vector<DescribedPin> descriptions;
    int32_t sources;
    std::vector<HostPin> expected;  // position, description, repeated
  };
  // With three sources the repeating description 1 takes positions 1, 2 and 3, and only the later
  // two are marked repeated. A fixed input ahead of it uses up one source, leaving two. A skipped
  // description takes no position but still counts in the description index, hence {1, 2, false}.
  const std::vector<Case> cases = {
      {"a repeating input, three sources", {output, repeating}, 3, {{0, 0, false}, {1, 1, false}, {2, 1, true}, {3, 1, true}}},
      {"a repeating input, no source", {output, repeating}, 0, {{0, 0, false}}},
      {"a fixed input before the repeat", {output, input, repeating}, 3, {{0, 0, false}, {1, 1, false}, {2, 2, false}, {3, 2, true}}},
      {"fixed inputs stay when unconnected", {input, input, output}, 0, {{0, 0, false}, {1, 1, false}, {2, 2, false}}},
      {"a skipped description takes none", {output, describe(numberOf(PinDirection::Input), PinFlagSkip), input}, 1, {{0, 0, false}, {1, 2, false}}},
      {"keep cancels skip", {output, describe(numberOf(PinDirection::Input), PinFlagSkip | PinFlagKeep)}, 1, {{0, 0, false}, {1, 1, false}}},
      {"a repeat before the last is one pin", {repeating, output}, 4, {{0, 0, false}, {1, 1, false}}},
      {"a repeating non-audio pin is one pin", {output, describe(numberOf(PinDirection::Input), PinFlagRepeat, PinDataType::Float32)}, 3, {{0, 0, false}, {1, 1, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<HostPin> pins = layOutPins(c.descriptions, c.sources);
    // Stops the test on a mismatch, as the loop below indexes both lists by the size of one.
    ASSERT_EQ(pins.size(), c.expected.size());
    for (size_t i = 0; i < pins.size(); ++i) {
      EXPECT_EQ(pins[i].position, c.expected[i].position);
      EXPECT_EQ(pins[i].description, c.expected[i].description);
      EXPECT_EQ(pins[i].repeated, c.expected[i].repeated);
    }
  }
}

TEST(PinLayout, FlagsAndTypesByName) {
  EXPECT_EQ(flagNames(0), "none");
  // Bits without a name are printed in hex after the named ones, so 0x48 splits into Repeat and
  // 0x40.
  EXPECT_EQ(flagNames(0x48), "Repeat | 0x40");
  EXPECT_EQ(flagNames(PinFlagSkip | PinFlagKeep | 0x10000), "Skip | Keep | 0x10000");
  EXPECT_EQ(dataTypeName(5), "AudioStream");
  EXPECT_EQ(dataTypeName(7), "type 7");
}

}  // namespace
