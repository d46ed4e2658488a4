// A patch's pin names against hand-made module descriptions, and the order its modules run in.
#include <gtest/gtest.h>

#include <fstream>

#include "host_kit/scratch_directory.h"
#include "host_kit/utf8_paths.h"
#include "reference_host/patch/patch_file.h"
#include "reference_host/patch/patch_order.h"
#include "reference_host/patch/patch_pins.h"

namespace {

// Patches are parsed for real here, but their modules are not loaded: m.so exists only so that the
// parser accepts the library, and the pins come from the table of descriptions below. Pin names
// and indices are therefore checked against that table alone.
class PatchPinsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.made()) << scratch.error();
    // The parser refuses a library without an ELF or PE header, so the file needs these first
    // bytes before any patch that names "m" can be parsed.
    std::ofstream(pathFromUtf8(scratch.path() + "/m.so"), std::ios::binary) << "\x7f" "ELF" << std::string(60, '\0');
  }
  // Uses EXPECT because ASSERT returns without a value and so cannot stand in a function that
  // returns one. If a text does not parse, the failure is recorded here and the test carries on
  // with whatever the patch holds.
  PatchFile parsed(const std::string& text) {
    PatchFile patch;
    std::string error;
    EXPECT_TRUE(parsePatch(text, scratch.path() + "/patch.toml", {}, patch, error)) << error;
    return patch;
  }
  std::string shortened(std::string text) const {
    const std::string prefix = scratch.path() + "/";
    for (size_t at; (at = text.find(prefix)) != std::string::npos;) text.erase(at, prefix.size());
    return text;
  }

  ScratchDirectory scratch;
};

// The index is the pin's place in its module's description, counted with skipped pins. Tests also
// compare a position, which leaves the skipped ones out, so the two differ for pins that come
// after a skipped one.
DescribedPin pin(int32_t index, const char* name, PinDirection direction, int32_t dataType, int32_t flags = 0) {
  // Static, so that the address stored in each record stays valid after the function returns. The
  // pins share this one float, which is enough for checks that concern names, types and flags.
  static float variable = 0;
  DescribedPin described;
  described.descriptionIndex = index;
  described.name = name;
  described.record.direction = numberOf(direction);
  described.record.dataType = dataType;
  described.record.flags = flags;
  described.record.variable = &variable;
  return described;
}
// The records carry plain integers, so the enumerators are turned into numbers once here to keep
// the table below short.
constexpr int32_t audio = numberOf(PinDataType::AudioStream);
constexpr int32_t float32 = numberOf(PinDataType::Float32);
constexpr int32_t int8 = numberOf(PinDataType::Int8);

// amp: an audio input, a skipped one, an Int8 fixed input, its output and a pin of a type no
// value or connection has. mix: a fixed input, two outputs (one of them Float32) and a repeating
// last audio input.
const std::vector<std::vector<DescribedPin>> descriptions = {
    {pin(0, "In", PinDirection::Input, audio), pin(1, "Side", PinDirection::Input, audio, PinFlagSkip),
     pin(2, "Steps", PinDirection::Input, int8), pin(3, "Out", PinDirection::Output, audio),
     pin(4, "Mode", PinDirection::Input, 7)},
    {pin(0, "Gain", PinDirection::Input, float32), pin(1, "Output", PinDirection::Output, audio),
     pin(2, "Level", PinDirection::Output, float32), pin(3, "Input", PinDirection::Input, audio, PinFlagRepeat)},
};

const std::string twoModules = R"([sources]
a = "sine:440"
b = "const:0.5"
[[modules]]
name = "amp"
library = "m"
set = { Steps = -3 }
[[modules]]
name = "mix"
library = "m"
set = { Gain = 0.5 }
)";

// Three lines each, with from on the second at column 8 and to on the third at column 6. The first
// connection after twoModules therefore has its from at 13:8 and its to at 14:6, and a second one
// has its to at 17:6.
std::string connection(const std::string& from, const std::string& to) {
  return "[[connections]]\nfrom = \"" + from + "\"\nto = \"" + to + "\"\n";
}

TEST_F(PatchPinsTest, ConnectionsTakeTheirDescriptionsAndPositions) {
  // The second connection names its target by number: mix.3 is the same pin as mix.Input, so it
  // becomes the second feed of the repeating input. The last keyframe value, -128.0, is whole
  // despite its decimal point and is the lowest an Int8 can hold.
  const PatchFile patch = parsed(twoModules + connection("a", "mix.Input") + connection("amp.Out", "mix.3") +
                                 connection("b", "amp.In") +
                                 "[[automation]]\nto = \"amp.Steps\"\nkeyframes = [{at = 0, value = 1}, "
                                 "{at = 0.5, value = -128.0}]\n[[taps]]\nfrom = \"mix.Output\"\nfile = \"o.wav\"\n");
  ResolvedPatch resolved;
  std::string error;
  ASSERT_TRUE(resolvePatchPins(patch, descriptions, resolved, error)) << error;

  ASSERT_EQ(2u, resolved.modules.size());
  EXPECT_EQ(1, resolved.modules[0].audioSources);
  EXPECT_EQ(4u, resolved.modules[0].pins.size());  // Side is skipped
  EXPECT_EQ(2, resolved.modules[1].audioSources);  // the repeating input's two connections
  // Three pins plus the repeating input counted once per connection: Gain, Output, Level, Input
  // and Input again make five, though the description lists four.
  EXPECT_EQ(5u, resolved.modules[1].pins.size());

  struct Expected {
    int32_t inputDescription, inputPosition, repeat, outputDescription, outputPosition;
  };
  // Description and position part ways in two places. The second feed of mix's Input keeps
  // description 3 but takes position 4 with repeat 1. The output amp.Out is description 3 at
  // position 2, because the skipped Side before it takes no position. A feed from a source has no
  // output pin, so both of its output fields are -1.
  const std::vector<Expected> expected = {{3, 3, 0, -1, -1}, {3, 4, 1, 3, 2}, {0, 0, 0, -1, -1}};
  ASSERT_EQ(expected.size(), resolved.connections.size());
  for (size_t c = 0; c < expected.size(); ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(expected[c].inputDescription, resolved.connections[c].inputDescription);
    EXPECT_EQ(expected[c].inputPosition, resolved.connections[c].inputPosition);
    EXPECT_EQ(expected[c].repeat, resolved.connections[c].repeat);
    EXPECT_EQ(expected[c].outputDescription, resolved.connections[c].outputDescription);
    EXPECT_EQ(expected[c].outputPosition, resolved.connections[c].outputPosition);
  }
  ASSERT_EQ(1u, resolved.automations.size());
  EXPECT_EQ(2, resolved.automations[0].description);
  EXPECT_EQ((std::vector<double>{1, -128}), resolved.automations[0].values);
  ASSERT_EQ(1u, resolved.taps.size());
  EXPECT_EQ(1, resolved.taps[0].outputDescription);
  EXPECT_EQ(1, resolved.taps[0].outputPosition);
}

TEST_F(PatchPinsTest, EachPinFaultIsOneLineAtItsPlace) {
  // Valid on its own. It goes in front of a second automation that reaches the same pin as amp.2,
  // so a clash has to be found by pin and not by the spelling of the name.
  const std::string automation = "[[automation]]\nto = \"amp.Steps\"\nkeyframes = [{at = 0, value = 1}]\n";
  struct Case {
    std::string added;
    std::string expected;
  };
  // The parser accepts each of these texts, since it knows nothing about pins; the faults appear
  // only against the descriptions. Where two entries clash, the message stands at the later one
  // and names the place of the earlier, as 17:6 does with 14:6.
  const std::vector<Case> cases = {
      {connection("a", "mix.Nope"),
       "patch.toml:14:6: to 'mix.Nope': the module has no pin named 'Nope' (modhost info lists them)"},
      {connection("mix.Input", "amp.In"),
       "patch.toml:13:8: from 'mix.Input': pin 3 'Input' is an input; a connection comes from a source or a "
       "module's audio output"},
      {connection("mix.Output", "amp.Out"),
       "patch.toml:14:6: to 'amp.Out': pin 3 'Out' is an output; a connection goes to an input"},
      {connection("mix.Level", "amp.In"),
       "patch.toml:13:8: from 'mix.Level': pin 2 'Level' is a Float32 output; connections carry audio (AudioStream)"},
      {connection("a", "mix.Gain"),
       "patch.toml:14:6: to 'mix.Gain': pin 0 'Gain' is a fixed input (Float32): it takes a value (set or "
       "automation), not audio"},
      {connection("a", "amp.Mode"), "patch.toml:14:6: to 'amp.Mode': pin 4 'Mode' is of type 7, which takes no connection"},
      {connection("a", "amp.Side"),
       "patch.toml:14:6: to 'amp.Side': pin 1 'Side' is skipped: the host holds no buffer for it"},
      {connection("a", "amp.In") + connection("b", "amp.0"),
       "patch.toml:17:6: to 'amp.0': pin 0 'In' is fed already (patch.toml:14:6: the connection there) and does not "
       "repeat"},
      {"[[automation]]\nto = \"amp.In\"\nkeyframes = [{at = 0, value = 1}]\n",
       "patch.toml:13:6: automation of 'amp.In': pin 0 'In' is an audio input, fed by a connection; only a fixed "
       "input (Float32, Int32, Int16, Int8) takes a value"},
      {"[[automation]]\nto = \"amp.Steps\"\nkeyframes = [{at = 0, value = 1}, {at = 1, value = 200}]\n",
       "patch.toml:14:52: automation of 'amp.Steps': value: 200 must be between -128 and 127 (Int8)"},
      {"[[automation]]\nto = \"amp.Steps\"\nkeyframes = [{at = 0, value = 1.5}]\n",
       "patch.toml:14:31: automation of 'amp.Steps': value: '1.5' is not a whole number between -128 and 127 (Int8)"},
      {automation + "[[automation]]\nto = \"amp.2\"\nkeyframes = [{at = 0, value = 1}]\n",
       "patch.toml:16:6: automation of 'amp.2': pin 2 'Steps' is automated already (patch.toml:13:6: the automation "
       "there): one automation a pin"},
      {"[[taps]]\nfrom = \"mix.Input\"\nfile = \"o.wav\"\n",
       "patch.toml:13:8: tap of 'mix.Input': pin 3 'Input' is an input; a tap takes a module's audio output"},
      {"[[taps]]\nfrom = \"mix.Level\"\nfile = \"o.wav\"\n",
       "patch.toml:13:8: tap of 'mix.Level': pin 2 'Level' is a Float32 output; a tap takes a module's audio output"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.added);
    ResolvedPatch resolved;
    std::string error;
    // parsed() records a failure of its own if the text does not parse, so a refusal that comes
    // from the parser is not mistaken for one that comes from the pins.
    EXPECT_FALSE(resolvePatchPins(parsed(twoModules + c.added), descriptions, resolved, error));
    EXPECT_EQ(c.expected, shortened(error));
  }

  // Settings are checked where they stand, by the same rule.
  const std::vector<Case> settings = {
      {"set = { Gain = 1e40 }",
       "patch.toml:11:16: set 'mix.Gain': 1e+40 must be between -3.40282e+38 and 3.40282e+38 (Float32)"},
      {"set = { Output = 1 }",
       "patch.toml:11:18: set 'mix.Output': pin 1 'Output' is an audio output; only a fixed input (Float32, Int32, "
       "Int16, Int8) takes a value"},
      {"set = { Nope = 1 }", "patch.toml:11:16: set 'mix.Nope': the module has no pin named 'Nope' (modhost info lists them)"},
  };
  for (const Case& c : settings) {
    SCOPED_TRACE(c.added);
    std::string text = twoModules;
    text.replace(text.rfind("set = { Gain = 0.5 }"), 20, c.added);
    ResolvedPatch resolved;
    std::string error;
    EXPECT_FALSE(resolvePatchPins(parsed(text), descriptions, resolved, error));
    EXPECT_EQ(c.expected, shortened(error));
  }
}

std::string modules(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += "[[modules]]\nname = \"" + name + "\"\nlibrary = \"m\"\n";
  return text;
}

TEST_F(PatchPinsTest, EveryModuleRunsAfterThoseThatFeedIt) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> feeds;  // module to module
    std::vector<size_t> order;
  };
  // Among modules that are ready, the one declared first runs first. In the second case c and d
  // are ready at the start: c runs, which frees a, then a frees b, and d comes last although
  // nothing held it back. The last case feeds a twice from b, and both connections have to be
  // settled when b runs, or a would not become ready.
  const std::vector<Case> cases = {
      {{}, {0, 1, 2, 3}},
      {{{"c", "a"}, {"a", "b"}}, {2, 0, 1, 3}},
      {{{"d", "b"}, {"d", "c"}, {"b", "a"}, {"c", "a"}}, {3, 1, 2, 0}},
      {{{"b", "a"}, {"b", "a"}, {"d", "a"}}, {1, 2, 3, 0}},
  };
  for (const Case& c : cases) {
    // The source feeds a in each case and must not hold it back, since only modules take part in
    // the order. With no other feeds the result is the declared order.
    std::string text = "[sources]\ns = \"const:1\"\n" + modules({"a", "b", "c", "d"}) + connection("s", "a.In");
    for (const auto& [from, to] : c.feeds) text += connection(from + ".Out", to + ".In");
    SCOPED_TRACE(text);
    std::vector<size_t> order;
    std::string error;
    // runningOrder takes the patch alone, without descriptions, so nothing here checks that pins
    // called Out and In exist or accept several feeds.
    EXPECT_TRUE(runningOrder(parsed(text), order, error)) << error;
    EXPECT_EQ(c.order, order);
  }
}

TEST_F(PatchPinsTest, ACycleIsNamedInOrderFromItsFirstModule) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> feeds;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{{"a", "b"}, {"b", "c"}, {"c", "a"}}, "patch.toml:14:8: a cycle: a -> b -> c -> a"},
      {{{"c", "b"}, {"b", "c"}}, "patch.toml:17:8: a cycle: b -> c -> b"},
      // Downstream of a cycle, but not in it.
      {{{"b", "c"}, {"c", "d"}, {"d", "b"}, {"d", "a"}}, "patch.toml:14:8: a cycle: b -> c -> d -> b"},
      {{{"a", "b"}, {"d", "d"}}, "patch.toml:17:8: a cycle: d -> d"},
  };
  for (const Case& c : cases) {
    std::string text = modules({"a", "b", "c", "d"});
    for (const auto& [from, to] : c.feeds) text += connection(from + ".Out", to + ".In");
    SCOPED_TRACE(text);
    std::vector<size_t> order;
    std::string error;
    EXPECT_FALSE(runningOrder(parsed(text), order, error));
    EXPECT_EQ(c.expected + ": every module runs after those that feed it", shortened(error));
    // A refusal leaves no partial order behind, not even the modules outside the cycle that could
    // have run.
    EXPECT_TRUE(order.empty());
  }
}

}  // namespace
