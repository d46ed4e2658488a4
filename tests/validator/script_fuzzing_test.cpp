// Generated scripts stay within what a script may say, the same seed gives the same script, and
// the shrinker keeps only candidates that fail the same way.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "validator/host_script.h"
#include "validator/script_generator.h"
#include "validator/script_shrinker.h"

namespace {

using Kind = HostAction::Kind;

// Scripts are compared by their printed text. Parsing what was printed and printing it again must
// give the same text, and so must a second run from the same seed.
TEST(ScriptGenerator, EverySeedGivesAScriptThatParsesBackAsItIsAndTheSameOneAgain) {
  std::set<size_t> lengths;
  bool severalInstances = false;
  for (uint64_t index = 0; index < 2000; ++index) {
    const uint64_t seed = script_generator::scriptSeed(7, index);
    const HostScript script = script_generator::generate(seed, 0);
    ASSERT_FALSE(script.actions.empty());
    ASSERT_LE(script.actions.size(), static_cast<size_t>(script_generator::mostActions));
    std::string error;
    const auto parsed = host_script::parse(host_script::print(script), "generated", error);
    ASSERT_TRUE(parsed) << error << "\n" << host_script::print(script);
    EXPECT_EQ(host_script::print(*parsed), host_script::print(script));
    EXPECT_EQ(host_script::print(script_generator::generate(seed, 0)), host_script::print(script));
    lengths.insert(script.actions.size());
    for (const HostAction& action : script.actions) severalInstances = severalInstances || action.instance != 0;
  }
  // These two totals keep the checks above from passing on a generator that repeats one short
  // script or makes a single instance.
  EXPECT_GT(lengths.size(), 30u);
  EXPECT_TRUE(severalInstances);
}

// A gain's shape: its input at position 1 and its fixed input at 2, while the pins reach them.
ModuleShape gainShape() {
  ModuleShape shape;
  // The bound is inclusive, so that entry n describes an instance with n pins. With 2 pins only
  // the audio input exists; the fixed input needs 3.
  for (int32_t pins = 0; pins <= host_script::mostPins; ++pins) {
    PinsShape& at = shape.atPinCount.emplace_back();
    if (pins > 1) at.audioInputs = {1};
    if (pins > 2) at.fixedInputs = {{2, {1.0f, 0.0f, -1.0f}}};
  }
  return shape;
}

TEST(ScriptGenerator, FillsAndSetsOnlyWhatTheShapeHasAtTheInstancesPinCount) {
  const ModuleShape shape = gainShape();
  std::set<float> setValues;
  bool setBeforeOpen = false, setAfterOpen = false;
  for (uint64_t index = 0; index < 2000; ++index) {
    const HostScript script = script_generator::generate(script_generator::scriptSeed(7, index), 0, shape);
    // By instance: the pins its buffers are laid out for, those of the pins lines right after
    // its make (3 without one).
    std::vector<int32_t> laidOut;
    // Grows together with laidOut at each make. Indexing both by instance relies on the makes
    // numbering the instances 0, 1, 2 in order.
    std::vector<bool> opened;
    const HostAction* before = nullptr;
    for (const HostAction& action : script.actions) {
      const auto instance = static_cast<size_t>(action.instance);
      if (action.kind == Kind::Make) {
        laidOut.push_back(3);
        opened.push_back(false);
      }
      // A pins line counts only in the run right after its own make: "make, pins 5, pins 2" leaves
      // 2, while "make, open, pins 5" leaves 3.
      if (action.kind == Kind::Pins && before != nullptr && before->kind == Kind::Make &&
          before->instance == action.instance)
        laidOut[instance] = action.pins;
      // Pins lines are passed over, so a second one in a row still finds the make before it.
      if (action.kind != Kind::Pins) before = &action;
      const PinsShape& pins = shape.at(laidOut[instance]);
      if (action.kind == Kind::Open) opened[instance] = true;
      if (action.kind == Kind::Input) {
        ASSERT_EQ(action.position, 1) << host_script::print(script);
      }
      if (action.kind != Kind::Set) continue;
      ASSERT_FALSE(pins.fixedInputs.empty()) << host_script::print(script);
      EXPECT_EQ(action.position, 2);
      setValues.insert(action.sample);
      (opened[instance] ? setAfterOpen : setBeforeOpen) = true;
    }
  }
  // Equality checks both ways: no value from outside the shape's list was set, and each listed one
  // turned up somewhere in the scripts.
  EXPECT_EQ(setValues, (std::set<float>{1.0f, 0.0f, -1.0f}));
  EXPECT_TRUE(setBeforeOpen);
  EXPECT_TRUE(setAfterOpen);
}

TEST(ScriptShrinker, FailureKindIgnoresTheLineAndTheNumbers) {
  using script_shrinker::failureKind;
  // The texts differ in line, action, pin and count, and the second also lacks the closing words,
  // yet they count as one kind.
  EXPECT_EQ(failureKind("line 11 (process start=0 count=512): output pin 0: 448 samples of the range left unwritten"),
            failureKind("line 5 (process start=0 count=64): output pin 1: 3 samples of the range"));
  // Here the place is the same and the wording differs, so the kinds must stay apart.
  EXPECT_NE(failureKind("line 7 (process start=0 count=64): no RequestIdle, where the countdown"),
            failureKind("line 7 (process start=0 count=64): RequestIdle after 64 samples winding down"));
  EXPECT_EQ(failureKind("the end: GetPinBuffer outside Open"), failureKind("line 3 (open): GetPinBuffer outside Open"));
}

// A fault seen only when a process call of more than 100 samples follows a block line.
std::string blockThenLongCall(const HostScript& script) {
  // Never reset, and instances are not told apart: once a block line is seen, the first call of
  // 101 samples or more on any instance fails. An empty result means the script passes.
  bool block = false;
  for (const HostAction& action : script.actions) {
    if (action.kind == Kind::Block) block = true;
    if (action.kind == Kind::Process && block && action.count > 100)
      return "line " + std::to_string(action.line) + " (process): output pin 0: " + std::to_string(action.count) +
             " samples left unwritten";
  }
  return "";
}

TEST(ScriptShrinker, LeavesTheActionsTheFailureNeedsWithSimplerValues) {
  std::string error;
  const auto script = host_script::parse(
      "make\nrate 96000\n1: make\n1: open\nblock 1000\npins 5\nopen\ninput position=1 value=3.25\n"
      "process start=0 count=7\nstatus input=1 value=2 at=5\n1: process start=0 count=9\n"
      "process start=7 count=1000\nclose\n",
      "s", error);
  ASSERT_TRUE(script) << error;
  const std::string failure = blockThenLongCall(*script);
  ASSERT_FALSE(failure.empty());
  const script_shrinker::Shrunk shrunk = script_shrinker::shrink(*script, failure, blockThenLongCall, 10.0);
  // 1000 halves to 500, 250 and 125; 62 would no longer exceed 100, so the count stops there.
  EXPECT_EQ(host_script::print(shrunk.script), "make\nblock 64\nopen\nprocess start=0 count=125\n");  // halved while it fails
  // The failure is the one the shrunk script gives, with its own line number and count, not the
  // text passed in.
  EXPECT_EQ(shrunk.failure, "line 4 (process): output pin 0: 125 samples left unwritten");
}

}  // namespace
