// The fuzz targets' bytes as host scripts: whatever the bytes, a script that parses and prints
// back as itself, within the bounds of an input; and every kept script and every script
// modhost fuzz draws written as bytes that decode to it, so that seeds mean what they say.
#include "fuzz/script_decoder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "validator/script_generator.h"

namespace {

using host_script::parse;
using host_script::print;

HostScript decoded(const std::vector<uint8_t>& bytes) { return script_decoder::decode(bytes); }

// Checks the decoder's promise for arbitrary input: no bytes are refused, and the result stays
// within the action and instance bounds. It uses ASSERT throughout, so the first bad input ends
// the test.
TEST(ScriptDecoder, AnyBytesAreAScriptThatParsesAndPrintsBack) {
  // The fixed seed makes each run draw the same inputs, so a failure can be repeated.
  std::mt19937 random(7);
  for (int input = 0; input < 3000; ++input) {
    // Lengths run from 0 to 599, so the empty input can come up too.
    std::vector<uint8_t> bytes(random() % 600);
    // At least a quarter of the bytes are forced to 0xFF, the byte that introduces a four-byte
    // literal in the cases below; uniform bytes would seldom reach that path.
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random() % 4 == 0 ? 0xFF : random());
    const HostScript script = decoded(bytes);
    ASSERT_FALSE(script.actions.empty());
    ASSERT_LE(script.actions.size(), static_cast<size_t>(script_decoder::mostActions));
    std::set<int32_t> instances;
    for (const HostAction& action : script.actions) instances.insert(action.instance);
    ASSERT_LE(instances.size(), static_cast<size_t>(script_decoder::mostInstances));
    std::string error;
    const auto again = parse(print(script), "decoded", error);
    ASSERT_TRUE(again) << error << "\n" << print(script);
    // Printed, since NaN samples compare unequal as floats.
    ASSERT_EQ(print(*again), print(script));
  }
}

TEST(ScriptDecoder, ReadsActionsAsTheHostMayTakeThem) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* script;
  };
  // After the first make, an action byte is followed by an instance byte and then its operands.
  // 0xFF introduces a little-endian four-byte literal: 0x00 0x0F 0 0 is start 3840, and 0x0B 0x01
  // 0 0 is 267, which wraps over the 257 counts from 0 to 256 to give 10.
  const Case cases[] = {
      {"nothing is one make", {}, "make\n"},
      {"the first action makes whatever it chose", {8}, "make\n"},
      {"a call before Open opens", {0, 10, 0, 10, 0, 0xFF, 0, 0, 0, 0, 0xFF, 7, 0, 0, 0},
       "make\nopen\nprocess start=0 count=7\n"},
      // A literal wraps into its range: a count at most to the buffers' end (256 here).
      {"a literal wraps into its range", {0, 7, 0, 10, 0, 0xFF, 0x00, 0x0F, 0, 0, 0xFF, 0x0B, 0x01, 0, 0},
       "make\nopen\nprocess start=3840 count=10\n"},
      {"a block size from the palette, then whole", {0, 3, 0, 1, 3, 0, 0xFF, 63, 0, 0, 0},
       "make\nblock 1\nblock 64\n"},
      {"a cut input reads zeros", {0, 5, 0, 0xFF, 2}, "make\ninput position=2 value=0\n"},
      {"NaN bits of any payload are nan", {0, 5, 0, 0, 0, 0xFF, 0x23, 0x01, 0x80, 0x7F}, "make\ninput position=1 value=nan\n"},
      {"a ramp", {0, 5, 0, 0, 3, 2, 3}, "make\ninput position=1 from=1 to=-1\n"},
      {"a fixed input set, an infinite literal as 0", {0, 17, 0, 0, 4, 17, 0, 0, 0xFF, 0, 0, 0x80, 0x7F},
       "make\nset position=2 value=2\nset position=2 value=0\n"},
      {"a fifth make is left out", {0, 0, 0, 0, 0, 14, 3}, "0: make\n1: make\n2: make\n3: make\n3: close\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(print(decoded(c.bytes)), c.script) << c.what;
}

// Takes the script by value, so clearing the header leaves the caller's copy whole. Kept scripts
// are compared this way because the decoded script is expected to print without their header.
std::string withoutHeader(HostScript script) {
  script.header.clear();
  return print(script);
}

TEST(ScriptDecoder, KeptAndGeneratedScriptsEncodeToBytesThatDecodeToThem) {
  int kept = 0;
  // Each entry directly in the directory must parse as a script, so a stray file there can fail
  // the test.
  for (const auto& entry : std::filesystem::directory_iterator(TANVELLE_REPLAY_SCRIPTS)) {
    std::ifstream in(entry.path());
    std::ostringstream text;
    text << in.rdbuf();
    std::string error;
    const auto script = parse(text.str(), entry.path().string(), error);
    ASSERT_TRUE(script) << error;
    const auto bytes = script_decoder::encode(*script);
    ASSERT_TRUE(bytes) << entry.path();
    EXPECT_EQ(print(decoded(*bytes)), withoutHeader(*script)) << entry.path();
    ++kept;
  }
  // An empty directory would otherwise pass with nothing checked.
  EXPECT_GT(kept, 0);
  for (uint64_t index = 0; index < 300; ++index) {
    const HostScript script = script_generator::generate(script_generator::scriptSeed(1, index), 0);
    const auto bytes = script_decoder::encode(script);
    ASSERT_TRUE(bytes) << print(script);
    // Compared with the header left in, unlike the kept scripts above.
    EXPECT_EQ(print(decoded(*bytes)), print(script));
  }
}

// Covers a set before open and one after it, with a fractional and a negative value.
TEST(ScriptDecoder, EncodesSetActions) {
  std::string error;
  const auto script = parse("make\npins 4\nset position=3 value=0.25\nopen\nset position=2 value=-1000\n", "s", error);
  ASSERT_TRUE(script) << error;
  const auto bytes = script_decoder::encode(*script);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(print(decoded(*bytes)), print(*script));
}

TEST(ScriptDecoder, RefusesScriptsPastAnInput) {
  std::string error;
  const auto otherModule = parse("make module=1\n", "s", error);
  const auto fiveInstances = parse("0: make\n1: make\n2: make\n3: make\n4: make\n", "s", error);
  // Both must parse first, so that the refusals below are the encoder's own.
  ASSERT_TRUE(otherModule && fiveInstances) << error;
  EXPECT_FALSE(script_decoder::encode(*otherModule));
  // Decoding drops a fifth make, but encoding must refuse it: the bytes would otherwise stand for
  // a different script.
  EXPECT_FALSE(script_decoder::encode(*fiveInstances));
}

}  // namespace
