// Patches through the reference host: a status one module reports reaches every module after
// it on the same sample, so a settled chain idles module by module; an automated fixed input
// takes each value on its sample, told by a ChangedOnce; a wiring the engine cannot run is
// refused before a sample is rendered.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "reference_host/patch_render.h"
#include "sdk/module_exports.h"
#include "sdk/output_statuses.h"
#include "sdk/pin_descriptions.h"
#include "sdk/process_routine.h"

namespace {

constexpr int32_t blockSamples = 64;
// 6 x 64 = 384 samples. The step settles at 100, which leaves more than four blocks for the chain
// to fall idle in.
constexpr int64_t renderSamples = 6 * blockSamples;
constexpr int64_t settleClock = 100;  // offset 36 of the second block

// The PinStatusChange events each instance heard, in the order instances were made.
std::vector<std::vector<std::pair<int64_t, int32_t>>> heard;

// 0.25 up to `settleClock`, 0.5 from there on, reported settled on that sample.
class Step : public SEModule_base {
 public:
  using SEModule_base::SEModule_base;
  bool describePin(int32_t index, PinDescription* out) override {
    return index == 0 && tanvelle::describeAudioOutput(out, &output, "Output");
  }
  void open() override {
    statuses.open(*this);
    SEModule_base::open();
    // Reported while the module opens, so the followers hear Varying at sample 0. That is the
    // first of the two events the test expects from each of them.
    statuses.report(*this, 0, numberOf(StreamStatus::Varying));
  }
  void process(int32_t start, int32_t count) noexcept {
    // start and count are offsets into the current buffer, while settleClock counts from the start
    // of the render. Adding the clock of the buffer's first sample joins the two: in the second
    // block first is 64, so offset 35 is sample 99 and still 0.25, and offset 36 is sample 100 and
    // already 0.5.
    const auto first = static_cast<int64_t>(callHost(HostOpcode::GetBufferStartClock, 0));
    for (int32_t k = start; k < start + count; ++k) output[k] = first + k < settleClock ? 0.25f : 0.5f;
    // Only the call whose half-open span holds the clock settles the output, so the report is made
    // once however the host divides the block. For a call over the whole second block the offset
    // passed on is 100 - 64 = 36.
    if (settleClock >= first + start && settleClock < first + start + count)
      statuses.settle(*this, 0, static_cast<int32_t>(settleClock - first), start + count);
  }

 private:
  float* output = nullptr;
  tanvelle::OutputStatuses<1> statuses{tanvelle::statusRoutines<&Step::process, &Step::statuses>(), {0}};
};

// Its input on its output, with the input's status reported as the output's.
class Follower : public SEModule_base {
 public:
  // These numbers are the pin indices that describePin answers for and that the wirings below use,
  // so the order here is part of the test's wiring.
  enum Pin : int32_t { OutputPin, InputPin };
  using SEModule_base::SEModule_base;
  bool describePin(int32_t index, PinDescription* out) override {
    if (index == OutputPin) return tanvelle::describeAudioOutput(out, &output, "Output");
    return index == InputPin && tanvelle::describeAudioInput(out, "Input");
  }
  void open() override {
    // The slot number is taken before the list grows, so each instance writes to its own entry.
    // The tests read these entries by index and clear the list first, because it is shared between
    // them.
    which = heard.size();
    heard.emplace_back();
    statuses.open(*this);
    SEModule_base::open();
    // The input is described without a member for the host to fill, so its buffer is looked up
    // through the pin, whose variable points at a pointer to the samples. It is read once and
    // kept, and process() relies on it.
    input = *static_cast<float* const*>(filledPinAt(InputPin)->variable);
  }
  // Handing the status on from inside the event is what lets the next follower hear it on the same
  // sample. If it waited for process(), the second follower could not be held to the same clock as
  // the first.
  void onPinStatusChange(SEPin* pin) override {
    heard[which].push_back({static_cast<int64_t>(callHost(HostOpcode::GetSampleClock)), pin->status});
    statuses.report(*this, 0, pin->status);
  }
  void process(int32_t start, int32_t count) noexcept {
    for (int32_t k = start; k < start + count; ++k) output[k] = input[k];
  }

 private:
  size_t which = 0;
  float* output = nullptr;
  float* input = nullptr;
  tanvelle::OutputStatuses<1> statuses{tanvelle::statusRoutines<&Follower::process, &Follower::statuses>(), {0}};
};

// Its fixed input on every sample of its output.
class Level : public SEModule_base {
 public:
  enum Pin : int32_t { OutputPin, LevelPin };
  using SEModule_base::SEModule_base;
  bool describePin(int32_t index, PinDescription* out) override {
    if (index == OutputPin) return tanvelle::describeAudioOutput(out, &output, "Output");
    return index == LevelPin && tanvelle::describeFixedInput(out, &level, "Level", "1");
  }
  void open() override {
    which = heard.size();
    heard.emplace_back();
    // This module sets its routine directly and reports no output status. Its test is about when
    // the fixed input changes, not about idling.
    setProcessRoutine(tanvelle::processRoutine<&Level::process>(), 0, 0, 0);
    SEModule_base::open();
  }
  // Notes the event only. process() reads the level itself, so the output follows the value
  // whether or not an event came with it.
  void onPinStatusChange(SEPin* pin) override {
    heard[which].push_back({static_cast<int64_t>(callHost(HostOpcode::GetSampleClock)), pin->status});
  }
  void process(int32_t start, int32_t count) noexcept {
    // The level does not change within a call, so a new value can start in the middle of a block
    // only if the host ends one call and begins the next on that sample. The test's sample-exact
    // comparison depends on this.
    for (int32_t k = start; k < start + count; ++k) output[k] = level;
  }

 private:
  size_t which = 0;
  float* output = nullptr;
  float level = 0.0f;
};

// The position in this table is the module's index, so it has to stay in step with the enum below.
// The count handed to makeDeclaredModule has to follow the table's length too.
constexpr tanvelle::ModuleDeclaration declared[] = {tanvelle::declareModule<Step>("zb:Step", "settles"),
                                                    tanvelle::declareModule<Follower>("zb:Follower", "follows"),
                                                    tanvelle::declareModule<Level>("zb:Level", "its level")};
InterfaceBlock* TANVELLE_CDECL makeTestModule(int32_t index, int32_t kind, HostCallback callback, void* host) {
  return tanvelle::makeDeclaredModule(declared, 3, index, kind, callback, host);
}

enum : int32_t { StepModule, FollowerModule, LevelModule };

PatchSettings settingsFor(int64_t samples) {
  PatchSettings settings;
  // At 1000 Hz one sample is one millisecond. The wirings state their times in samples, so the
  // rate does not enter into the expected numbers.
  settings.sampleRateHz = 1000.0;
  settings.blockSizeSamples = blockSamples;
  settings.samples = samples;
  return settings;
}

// Wires as given, whatever the modules describe.
WirePatch wired(PatchWiring wiring) {
  // The wiring is captured by copy, so the callable stays valid after wired() returns. It ignores
  // the descriptions and reports success, which leaves it to the engine to refuse a wiring that
  // cannot run.
  return [wiring](const std::vector<const std::vector<DescribedPin>*>&, PatchWiring& out, std::string&) {
    out = wiring;
    return true;
  };
}

TEST(PatchRender, AStatusReachesEveryLaterModuleOnItsSampleAndTheChainIdles) {
  // The list belongs to the whole file, and the followers number themselves by its length, so
  // entries from another test would shift the indices checked below.
  heard.clear();
  const std::vector<PatchModule> modules = {{"step", &makeTestModule, StepModule, {}},
                                            {"first", &makeTestModule, FollowerModule, {}},
                                            {"second", &makeTestModule, FollowerModule, {}}};
  PatchWiring wiring;
  wiring.modules.resize(3);
  // A feed names a source, or a module with its output pin; -1 says that it is no source. This one
  // takes pin 0 of module 0, the step, and the next line takes the first follower's output.
  wiring.modules[1].inputs = {{Follower::InputPin, {{-1, 0, 0}}}};
  wiring.modules[2].inputs = {{Follower::InputPin, {{-1, 1, Follower::OutputPin}}}};
  wiring.order = {0, 1, 2};
  // Outputs come back in the order of the taps: the end of the chain first, then the step itself,
  // so the two can be compared whole.
  wiring.taps = {{2, Follower::OutputPin}, {0, 0}};
  std::vector<InputSignal> sources;
  CollectedSamples samples;
  PatchRendering rendering;
  std::string error;
  ASSERT_TRUE(renderPatch(modules, sources, wired(wiring), settingsFor(renderSamples), samples, rendering, error)) << error;

  // Varying arrives as 2 at sample 0 and the settled status as 1 at sample 100, in the middle of a
  // block. Equal lists for both followers mean that the second hears nothing late.
  const std::vector<std::pair<int64_t, int32_t>> expected = {{0, 2}, {settleClock, 1}};
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0], expected) << "the first follower hears the step's report on its sample";
  EXPECT_EQ(heard[1], expected) << "and the second hears the first's, on the same sample";
  for (const PatchModuleRendering& part : rendering.modules) {
    EXPECT_GT(part.rendering.timeline.samplesIdled(), 0) << "every module of the settled chain idles";
    EXPECT_EQ(part.rendering.timeline.reportedStatus(0, renderSamples).back().status, 1);
  }
  ASSERT_EQ(samples.outputs.size(), 2u);
  EXPECT_EQ(samples.outputs[0], samples.outputs[1]) << "idle modules keep the output they last wrote";
  EXPECT_EQ(samples.outputs[0][settleClock - 1], 0.25f);
  EXPECT_EQ(samples.outputs[0][settleClock], 0.5f);
}

TEST(PatchRender, AnAutomatedFixedInputTakesEachValueOnItsSample) {
  heard.clear();
  const std::vector<PatchModule> modules = {{"level", &makeTestModule, LevelModule, {}}};
  PatchWiring wiring;
  wiring.modules.resize(1);
  // 1 from the start, held 2 from 100, a ramp to 4 at 200 in steps of 25, held 0 from 300.
  wiring.modules[0].automations = {{Level::LevelPin, {{0, 1.0}, {100, 2.0}, {200, 4.0, true}, {300, 0.0}}, 25}};
  wiring.order = {0};
  wiring.taps = {{0, Level::OutputPin}};
  std::vector<InputSignal> sources;
  CollectedSamples samples;
  PatchRendering rendering;
  std::string error;
  ASSERT_TRUE(renderPatch(modules, sources, wired(wiring), settingsFor(renderSamples), samples, rendering, error)) << error;

  // Each step of 25 samples adds 0.5, since the ramp covers 2 to 4 over 100 samples, and its first
  // new value comes at 125. The value 2 at sample 100 and the 0 at 300 are jumps.
  const std::vector<std::pair<int64_t, float>> steps = {{0, 1.0f},   {100, 2.0f}, {125, 2.5f}, {150, 3.0f},
                                                        {175, 3.5f}, {200, 4.0f}, {300, 0.0f}};
  ASSERT_EQ(samples.outputs.size(), 1u);
  const std::vector<float>& output = samples.outputs[0];
  for (size_t s = 0; s < steps.size(); ++s) {
    const int64_t end = s + 1 < steps.size() ? steps[s + 1].first : renderSamples;
    // Stops at the first wrong sample and prints its number; going on could repeat the failure for
    // hundreds of samples.
    for (int64_t k = steps[s].first; k < end; ++k) ASSERT_EQ(output[static_cast<size_t>(k)], steps[s].second) << k;
  }
  std::vector<std::pair<int64_t, int32_t>> told;
  // Starts from the second step: the value at sample 0 is already in place when the module opens,
  // so no event tells of it. The six later values are told with status 1 each.
  for (size_t s = 1; s < steps.size(); ++s) told.push_back({steps[s].first, 1});
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0], told) << "each new value told by a ChangedOnce on its sample, the first written before Open's first call";
}

TEST(PatchRender, AWiringTheEngineCannotRunIsRefusedBeforeAnySample) {
  const std::vector<PatchModule> modules = {{"a", &makeTestModule, FollowerModule, {}},
                                            {"b", &makeTestModule, FollowerModule, {}}};
  struct Case {
    const char* name;
    PatchWiring wiring;
    const char* error;
  };
  // Module 0 takes its input from module 1, which runs after it, so the samples it needs would not
  // be written yet.
  PatchWiring later;
  later.modules.resize(2);
  later.modules[0].inputs = {{Follower::InputPin, {{-1, 1, Follower::OutputPin}}}};
  later.order = {0, 1};
  later.taps = {{0, Follower::OutputPin}};
  // Each further wiring starts from the one before, with its fault removed and a new one put in,
  // so that only one thing is wrong at a time. Here the backward feed goes and an input is tapped.
  PatchWiring input = later;
  input.modules[0].inputs.clear();
  input.taps = {{1, Follower::InputPin}};
  PatchWiring twice = input;
  twice.taps = {{0, Follower::OutputPin}};
  // The order has as many entries as there are modules, so a check of its length alone would let
  // it pass: module 0 stands twice and module 1 is missing.
  twice.order = {0, 0};
  const std::vector<Case> cases = {
      {"fed by a later module", later, "a connection names no source and no output of a module that runs earlier"},
      {"an input tapped", input, "a tap names no audio output"},
      {"a module run twice", twice, "the running order does not name every module once"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    heard.clear();
    std::vector<InputSignal> sources;
    CollectedSamples samples;
    PatchRendering rendering;
    std::string error;
    EXPECT_FALSE(renderPatch(modules, sources, wired(c.wiring), settingsFor(renderSamples), samples, rendering, error));
    EXPECT_EQ(error, c.error);
    // The refusal comes before any output is collected, so a caller is not left with part of a
    // render.
    EXPECT_TRUE(samples.outputs.empty());
  }
}

}  // namespace
