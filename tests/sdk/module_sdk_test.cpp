// The SDK's helpers as a module uses them: a declared list answering both exports, a member
// function called as the host calls a process routine, and the wind-down's report and count.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "host_kit/answering_host.h"
#include "sdk/module_exports.h"
#include "sdk/output_statuses.h"
#include "sdk/process_routine.h"

namespace {

// Checks module declaration, creation and status handling by putting small recording modules on a
// fake host. Each module notes the arguments its process member receives, and Hosted builds one
// from a one-entry declaration, then calls whichever routine the host currently follows. A status
// report or settle swaps that routine, so the tests read the effect from the followed routine, the
// recorded calls and the requests the host logged. The counter below is shared by the whole
// program, so a test that reads it must reset it first.
int made = 0;

class Counter : public SEModule_base {
 public:
  // Other inherits this constructor, so making either type raises the count.
  Counter(HostCallback callback, void* hostHandle) noexcept : SEModule_base(callback, hostHandle) { ++made; }
  void process(int32_t start, int32_t count) noexcept { calls.push_back({start, count}); }
  std::vector<std::pair<int32_t, int32_t>> calls;
  tanvelle::OutputStatuses<1> statuses{tanvelle::statusRoutines<&Counter::process, &Counter::statuses>(), {0}};
};
class Other : public Counter {
 public:
  using Counter::Counter;
};

constexpr tanvelle::ModuleDeclaration declared[] = {
    tanvelle::declareModule<Counter>("zb:Counter", "counts"),
    tanvelle::declareModule<Other>("zb:Other", "another", "zb:OtherId"),
};

// Index 1 has an identifier of its own, while index 0 falls back to its label. The indexes 2, -1
// and INT_MIN cover both sides of the two-entry list.
TEST(ModuleSdk, TheDeclaredListAnswersBothExports) {
  struct Case {
    int32_t index;
    int32_t described;
    const char* label;
    const char* identifier;
  };
  for (const Case& c : {Case{0, 1, "zb:Counter", "zb:Counter"}, Case{1, 1, "zb:Other", "zb:OtherId"},
                        Case{2, 0, nullptr, nullptr}, Case{-1, 0, nullptr, nullptr}, Case{INT_MIN, 0, nullptr, nullptr}}) {
    // Zeroed first, so a label still null after a refused index shows that nothing was filled in.
    ModuleProperties properties{};
    EXPECT_EQ(tanvelle::describeDeclaredModule(declared, 2, c.index, &properties), c.described) << c.index;
    EXPECT_EQ(properties.interfaceVersion, ModuleInterfaceVersion) << "written whatever the index";
    if (c.label == nullptr) {
      EXPECT_EQ(properties.label, nullptr);
      continue;
    }
    EXPECT_STREQ(properties.label, c.label);
    EXPECT_STREQ(properties.identifier, c.identifier);
  }
  EXPECT_EQ(tanvelle::describeDeclaredModule(declared, 2, 0, nullptr), 0);

  made = 0;
  // Two bad indexes come first, then two refused kinds with the valid index 0, so each check is
  // exercised alone.
  for (auto [index, kind] : {std::pair{2, 1}, {-1, 1}, {0, 0}, {0, 2}})
    EXPECT_EQ(tanvelle::makeDeclaredModule(declared, 2, index, kind, nullptr, nullptr), nullptr);
  EXPECT_EQ(made, 0) << "a refused request makes nothing";
  InterfaceBlock* block = tanvelle::makeDeclaredModule(declared, 2, 1, ModuleKindAudio, nullptr, nullptr);
  ASSERT_NE(block, nullptr);
  // The cast fails for a plain Counter, which proves that index 1 picked the second declaration.
  EXPECT_NE(dynamic_cast<Other*>(SEModule_base::fromBlock(block)), nullptr);
  block->dispatch(block, numberOf(DispatchOpcode::Close), 0, 0, nullptr, 0.0f);
}

// A module with two outputs: the first settles when an event says so, the second from inside a
// process call at the sample `settleAt` names.
class TwoOutputs : public SEModule_base {
 public:
  using SEModule_base::SEModule_base;
  void process(int32_t start, int32_t count) noexcept {
    calls.push_back({start, count});
    // `settleAt` is an offset into the host's buffer, like `start`, not a distance from the start
    // of the call. Passing the call's end lets the samples after the settling one count towards
    // the wind-down.
    if (settleAt >= start && settleAt < start + count) statuses.settle(*this, 1, settleAt, start + count);
  }
  std::vector<std::pair<int32_t, int32_t>> calls;
  // Below every start used here, so no call settles until a test sets it.
  int32_t settleAt = -1;
  // The outputs are numbered 0 and 1 in calls to `statuses`, but sit at host pins 0 and 3; the gap
  // shows up any mix-up of the two.
  tanvelle::OutputStatuses<2> statuses{tanvelle::statusRoutines<&TwoOutputs::process, &TwoOutputs::statuses>(), {0, 3}};
};

// Owns a fake host and the one module made on it. The destructor closes the module in its body,
// while the host it calls back to is still alive.
struct Hosted {
  AnsweringHost host;
  InterfaceBlock* block = nullptr;
  template <class M>
  M& make() {
    // Static, so each module type has its own list and it outlives this call.
    static constexpr tanvelle::ModuleDeclaration one[] = {tanvelle::declareModule<M>("zb:Test", "test")};
    block = tanvelle::makeDeclaredModule(one, 1, 0, ModuleKindAudio, &AnsweringHost::callback, host.handle());
    host.block = block;
    host.followedRoutine = block->process;
    // The block size is the length of the wind-down: the counts in the tests below run against
    // these 100 samples.
    block->dispatch(block, numberOf(DispatchOpcode::SetBlockSize), 0, 100, nullptr, 0.0f);
    return static_cast<M&>(*SEModule_base::fromBlock(block));
  }
  // Idle requests of each call, as the host calls the routine it follows.
  std::vector<int> process(std::initializer_list<int32_t> counts, int32_t start = 7) {
    std::vector<int> idles;
    for (int32_t count : counts) {
      // Taking the difference gives the requests of this call alone, as the host's log keeps
      // growing.
      const int before = host.countOf(HostOpcode::RequestIdle);
      host.processing = true;
      // Read afresh for each count, so a routine swapped in during one call is the one used for
      // the next.
      host.followedRoutine(block->object, start, count);
      host.processing = false;
      idles.push_back(host.countOf(HostOpcode::RequestIdle) - before);
    }
    return idles;
  }
  ~Hosted() {
    if (block != nullptr) block->dispatch(block, numberOf(DispatchOpcode::Close), 0, 0, nullptr, 0.0f);
  }
};

TEST(OutputStatuses, AReportWindsDownForOneBlockThenAsksToIdleEveryCall) {
  Hosted hosted;
  Counter& counter = hosted.make<Counter>();
  const tanvelle::StatusRoutines routines = counter.statuses.installed();
  EXPECT_EQ(routines.running, tanvelle::processRoutine<&Counter::process>());
  hosted.host.sampleClock = 4321;

  counter.statuses.report(counter, 0, 1);
  const auto reports = hosted.host.requestsOf(HostOpcode::SetPinStatus);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].value, 1);
  EXPECT_EQ(reports[0].ptr, 4321) << "the status is told with the current clock";
  EXPECT_EQ(hosted.block->process, routines.windingDown);
  EXPECT_EQ(hosted.host.followedRoutine, routines.windingDown) << "the host heard ProcessChanged";
  // The count reaches 40, 80, then 120, passing the 100-sample block in the third call. From then
  // on each call asks again, even one of 0 samples.
  EXPECT_EQ(hosted.process({40, 40, 40, 0, 40}), (std::vector<int>{0, 0, 1, 1, 1}));
  EXPECT_EQ(counter.calls.front(), (std::pair<int32_t, int32_t>{7, 40})) << "the member got the host's arguments";

  // Varying installs the running routine; ProcessChanged only for a change.
  const int changes = hosted.host.countOf(HostOpcode::ProcessChanged);
  counter.statuses.report(counter, 0, 2);
  // Status 3 also keeps the module running, and finds that routine already installed, hence one
  // change for two reports.
  counter.statuses.report(counter, 0, 3);
  EXPECT_EQ(hosted.block->process, routines.running);
  EXPECT_EQ(hosted.host.countOf(HostOpcode::ProcessChanged), changes + 1);
  EXPECT_EQ(hosted.process({400}), (std::vector<int>{0}));
}

TEST(OutputStatuses, AnInstanceWindsDownOnlyOnceNoOutputVaries) {
  Hosted hosted;
  TwoOutputs& module = hosted.make<TwoOutputs>();
  const tanvelle::StatusRoutines routines = module.statuses.installed();
  // Hosted dispatches no Open, so the running routine is installed by hand.
  module.setProcessRoutine(routines.running, 0, 0, 0);
  // The expected clock is this plus the buffer offset: 1000 + 30 = 1030, with the call's start of
  // 7 playing no part.
  hosted.host.bufferStartClock = 1000;

  module.statuses.report(module, 0, 1);
  EXPECT_EQ(hosted.block->process, routines.running) << "output 1 was never told, so it may still vary";
  EXPECT_EQ(hosted.process({100, 100}), (std::vector<int>{0, 0}));

  // Output 1 settles at sample 30 of a call over [7, 47): told at the clock of that sample, at
  // its host position, and the 17 samples to the call's end count towards the block.
  module.settleAt = 30;
  EXPECT_EQ(hosted.process({40}), (std::vector<int>{0}));
  const HostRequest settled = hosted.host.requestsOf(HostOpcode::SetPinStatus).back();
  EXPECT_EQ(settled.index, 3);
  EXPECT_EQ(settled.value, 1);
  EXPECT_EQ(settled.ptr, 1030);
  EXPECT_TRUE(settled.duringProcess);
  EXPECT_EQ(hosted.host.followedRoutine, routines.windingDown) << "ProcessChanged from inside the call";
  EXPECT_EQ(module.statuses.remaining(), 100 - 17);
  // Otherwise the next call, over [7, 87), would cover sample 30 and settle again.
  module.settleAt = -1;
  // Of the 83 samples left, 80 leave 3, and the next 3 finish the block, so that call asks to
  // idle.
  EXPECT_EQ(hosted.process({80, 3, 1}), (std::vector<int>{0, 1, 1}));

  // Either output varying again runs the module without the count.
  module.statuses.report(module, 1, 2);
  EXPECT_EQ(hosted.block->process, routines.running);
  EXPECT_FALSE(module.statuses.noneVarying());
}

TEST(OutputStatuses, ASettleOutsideTheCallOrOfAnOutputNotVaryingIsIgnored) {
  Hosted hosted;
  TwoOutputs& module = hosted.make<TwoOutputs>();
  module.statuses.report(module, 0, 0);
  // The end is exclusive: offset 10 of a call ending at 10 is already outside, as are -1 and 11.
  for (auto [offset, end] : {std::pair{-1, 10}, {10, 10}, {11, 10}})
    module.statuses.settle(module, 1, offset, end);
  module.statuses.settle(module, 0, 3, 10);  // reported Constant already
  module.statuses.report(module, 2, 0);   // no such output
  module.statuses.report(module, -1, 0);
  // The one request comes from the first report; everything after it was dropped before reaching
  // the host.
  EXPECT_EQ(hosted.host.countOf(HostOpcode::SetPinStatus), 1);
  EXPECT_EQ(module.statuses.status(1), numberOf(StreamStatus::Varying));
}

// A module whose state follows a fixed input, set up by the starting routine.
class Starting : public SEModule_base {
 public:
  using SEModule_base::SEModule_base;
  void open() override {
    statuses.open(*this);
    SEModule_base::open();
  }
  // Stores how many process calls came before it, so a single 0 means it ran once, ahead of the
  // first samples.
  void ready() noexcept { readySeen.push_back(static_cast<int32_t>(calls.size())); }
  void process(int32_t start, int32_t count) noexcept { calls.push_back({start, count}); }
  std::vector<int32_t> readySeen;
  std::vector<std::pair<int32_t, int32_t>> calls;
  // Naming a third member gives the module a starting routine, which runs `ready` and then hands
  // the same call on to `process`.
  tanvelle::OutputStatuses<1> statuses{
      tanvelle::statusRoutines<&Starting::process, &Starting::statuses, &Starting::ready>(), {0}};
};

TEST(OutputStatuses, TheSetUpRunsBeforeTheFirstCallsSamplesWhateverTheStatusesSaidBefore) {
  // -1 stands for no report at all; 2 keeps the output varying and 1 lets it wind down.
  for (const int32_t statusBeforeFirstCall : {-1, 2, 1}) {
    Hosted hosted;
    Starting& module = hosted.make<Starting>();
    hosted.block->dispatch(hosted.block, numberOf(DispatchOpcode::Open), 0, 0, nullptr, 0.0f);
    EXPECT_EQ(hosted.host.followedRoutine, module.statuses.installed().starting);
    if (statusBeforeFirstCall >= 0) module.statuses.report(module, 0, statusBeforeFirstCall);
    EXPECT_EQ(hosted.host.followedRoutine, module.statuses.installed().starting) << "fixed inputs are not there yet";
    EXPECT_TRUE(module.readySeen.empty());

    hosted.process({5, 6});
    EXPECT_EQ(module.readySeen, (std::vector<int32_t>{0}));
    EXPECT_EQ(module.calls, (std::vector<std::pair<int32_t, int32_t>>{{7, 5}, {7, 6}})) << "the first call is not lost";
    // A report made before the first call is held, not lost: it decides which routine follows the
    // starting one.
    EXPECT_EQ(hosted.host.followedRoutine, statusBeforeFirstCall == 1 ? module.statuses.installed().windingDown
                                                                      : module.statuses.installed().running);
  }
}

}  // namespace
