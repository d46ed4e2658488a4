// The SDK's helpers as a module uses them: a declared list answering both exports, a member
// function called as the host calls a process routine, and the wind-down's report and count.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "host_kit/answering_host.h"
#include "sdk/module_exports.h"
#include "sdk/output_wind_down.h"
#include "sdk/process_routine.h"

namespace {

// Raised by the constructor that Other inherits as well, so it counts instances of both classes.
int made = 0;

class Counter : public SEModule_base {
 public:
  Counter(HostCallback callback, void* hostHandle) noexcept : SEModule_base(callback, hostHandle) { ++made; }
  // Logs the host's arguments, then tells the wind-down how many samples were made; that second
  // call is what leads to the idle requests counted below.
  void process(int32_t start, int32_t count) noexcept {
    calls.push_back({start, count});
    windDown.produced(*this, count);
  }
  std::vector<std::pair<int32_t, int32_t>> calls;
  tanvelle::OutputWindDown windDown;
};
// Behaves as Counter does; it is a separate type so that a cast can tell which entry of the list
// was made.
class Other : public Counter {
 public:
  using Counter::Counter;
};

// The first entry gives no identifier and so must answer with its label; the second shows that the
// two can differ.
constexpr tanvelle::ModuleDeclaration declared[] = {
    tanvelle::declareModule<Counter>("zb:Counter", "counts"),
    tanvelle::declareModule<Other>("zb:Other", "another", "zb:OtherId"),
};

TEST(ModuleSdk, TheDeclaredListAnswersBothExports) {
  struct Case {
    int32_t index;
    int32_t described;
    const char* label;
    const char* identifier;
  };
  // Two valid indexes, then one past the end, -1 and the lowest int.
  for (const Case& c : {Case{0, 1, "zb:Counter", "zb:Counter"}, Case{1, 1, "zb:Other", "zb:OtherId"},
                        Case{2, 0, nullptr, nullptr}, Case{-1, 0, nullptr, nullptr}, Case{INT_MIN, 0, nullptr, nullptr}}) {
    // Zeroed, so a label still null afterwards shows that a refused index wrote none.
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
  // A valid index with nowhere to write is answered 0 too.
  EXPECT_EQ(tanvelle::describeDeclaredModule(declared, 2, 0, nullptr), 0);

  // Reset because instances made by other tests raise the same counter.
  made = 0;
  // Bad indexes with a valid kind, then a valid index with the kinds on either side of 1.
  for (auto [index, kind] : {std::pair{2, 1}, {-1, 1}, {0, 0}, {0, 2}})
    EXPECT_EQ(tanvelle::makeDeclaredModule(declared, 2, index, kind, nullptr, nullptr), nullptr);
  EXPECT_EQ(made, 0) << "a refused request makes nothing";
  InterfaceBlock* block = tanvelle::makeDeclaredModule(declared, 2, 1, ModuleKindAudio, nullptr, nullptr);
  ASSERT_NE(block, nullptr);
  // Index 1 must build an Other and not merely its base, Counter.
  EXPECT_NE(dynamic_cast<Other*>(SEModule_base::fromBlock(block)), nullptr);
  block->dispatch(block, numberOf(DispatchOpcode::Close), 0, 0, nullptr, 0.0f);
}

TEST(ModuleSdk, AReportWindsDownForOneBlockThenAsksToIdleEveryCall) {
  AnsweringHost host;
  InterfaceBlock* block = tanvelle::makeDeclaredModule(declared, 2, 0, ModuleKindAudio, &AnsweringHost::callback,
                                                       host.handle());
  ASSERT_NE(block, nullptr);
  host.block = block;
  // The cast holds because entry 0 of the list declares Counter.
  auto& counter = static_cast<Counter&>(*SEModule_base::fromBlock(block));
  // The block size sets the length of the wind-down, hence the 100 remaining after the report.
  block->dispatch(block, numberOf(DispatchOpcode::SetBlockSize), 0, 100, nullptr, 0.0f);
  const ProcessRoutine routine = tanvelle::processRoutine<&Counter::process>();
  host.sampleClock = 4321;

  // The null argument is the running routine and `routine` the one for winding down: status 1
  // installs the second here, and status 2 at the end puts the null back.
  counter.windDown.report(counter, 0, 1, nullptr, routine);
  const auto reports = host.requestsOf(HostOpcode::SetPinStatus);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].value, 1);
  EXPECT_EQ(reports[0].ptr, 4321) << "the status is told with the current clock";
  EXPECT_EQ(block->process, routine);
  EXPECT_EQ(counter.windDown.remaining(), 100);

  std::vector<int> idles;
  // From 100 samples, two calls of 40 leave 60 and then 20. The third uses up the rest and asks to
  // idle within that same call; later calls ask again, even one of 0 samples.
  for (int32_t count : {40, 40, 40, 0, 40}) {
    const int before = host.countOf(HostOpcode::RequestIdle);
    block->process(block->object, 7, count);
    idles.push_back(host.countOf(HostOpcode::RequestIdle) - before);
  }
  EXPECT_EQ(idles, (std::vector<int>{0, 0, 1, 1, 1}));
  EXPECT_EQ(counter.calls.front(), (std::pair<int32_t, int32_t>{7, 40})) << "the member got the host's arguments";

  // Varying installs the running routine; ProcessChanged only for a change.
  const int changes = host.countOf(HostOpcode::ProcessChanged);
  counter.windDown.report(counter, 0, 2, nullptr, routine);
  EXPECT_EQ(block->process, nullptr);
  EXPECT_EQ(host.countOf(HostOpcode::ProcessChanged), changes + 1);
  block->dispatch(block, numberOf(DispatchOpcode::Close), 0, 0, nullptr, 0.0f);
}

}  // namespace
