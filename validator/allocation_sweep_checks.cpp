// Allocation in a process routine, watched over many calls rather than a scenario's few: a
// module that allocates now and then (every thousandth call, at a large input count, on a
// call of an odd size) does so in a real host's first second, where a handful of calls never
// meets it.
#include <algorithm>

#include "validator/allocation_probe.h"
#include "validator/check_helpers.h"
#include "validator/interface_checks.h"

namespace {

constexpr int32_t blockSamples = 256;
// Every instance runs this many calls at least, so that a module counting calls per instance
// reaches its thousandth at every input count, and the sweep makes this many in all.
constexpr int32_t callsPerInstance = 1500;
constexpr int32_t sweptCalls = 10000;
// The inputs' turns between Varying and Constant, so that the running and the winding-down
// routine are both swept, the running one (a host's usual case) the longer.
constexpr int32_t varyingCalls = 300;
constexpr int32_t constantCalls = 100;
// What a call wrote is judged on every few calls: the guard zones of a 64-input instance cost
// more to read than the call itself.
constexpr int32_t callsPerJudgedCall = 8;

int32_t pickCallSize(CheckContext& context) {
  switch (context.pick(0, 3)) {
    case 0: return context.pick(1, 7);
    case 1: return blockSamples;
    default: return context.pick(1, blockSamples);
  }
}

struct SweepCount {
  int64_t calls = 0;
  int64_t allocations = 0;
};

// One instance with `inputCount` inputs, `calls` calls of drawn sizes and starts.
bool sweepInstance(CheckContext& context, const InputCount& inputCount, int32_t calls, SweepCount& swept) {
  InstanceSetup setup;
  setup.pinCount = inputCount.pinCount;
  setup.bufferSamples = blockSamples;
  setup.blockSize = blockSamples;
  auto instance = openInstance(context, setup);
  if (!instance) return false;
  bool varying = true;
  for (int32_t call = 0; call < calls; ++call) {
    const int32_t turn = call % (varyingCalls + constantCalls);
    if (turn == 0 || turn == varyingCalls) {
      varying = turn == 0;
      for (int32_t position : instance->inputPositions())
        instance->sendStatus(position, numberOf(varying ? StreamStatus::Varying : StreamStatus::Constant));
    }
    const int32_t count = pickCallSize(context);
    const int32_t start = context.pick(0, blockSamples - count);
    const int64_t before = instance->allocationsInProcess();
    const HarnessInstance::Writes judged =
        call % callsPerJudgedCall != 0 ? HarnessInstance::Writes::Unjudged
        : varying                      ? HarnessInstance::Writes::WholeRange
                                       : HarnessInstance::Writes::WithinRange;
    instance->process(start, count, judged);
    if (instance->allocationsInProcess() > before && swept.allocations == 0)
      context.fail(inputsText(inputCount.inputs) + ", call " + std::to_string(call + 1) + " (start " +
                   std::to_string(start) + ", count " + std::to_string(count) + ", inputs " +
                   (varying ? "Varying" : "Constant") + "): the process routine made " +
                   std::to_string(instance->allocationsInProcess() - before) + " allocations");
    swept.allocations += instance->allocationsInProcess() - before;
  }
  swept.calls += calls;
  reportProcessFaults(context, *instance, inputsText(inputCount.inputs));
  return true;
}

void checkAllocationSweep(CheckContext& context) {
  if (!AllocationProbe::available()) {
    context.skip(AllocationProbe::coverage());
    return;
  }
  const std::vector<InputCount> counts = inputCountsToCover(context, sweptInputCounts());
  if (counts.empty()) return;
  const int32_t calls =
      std::max(callsPerInstance, (sweptCalls + static_cast<int32_t>(counts.size()) - 1) / static_cast<int32_t>(counts.size()));
  SweepCount swept;
  for (const InputCount& inputCount : counts) {
    context.during(inputsText(inputCount.inputs));
    if (!sweepInstance(context, inputCount, calls, swept)) return;
  }
  const std::string figures = std::to_string(swept.calls) + " calls of 1 to " + std::to_string(blockSamples) +
                              " samples at " + std::to_string(counts.size()) + " input counts from " +
                              std::to_string(counts.front().inputs) + " to " + std::to_string(counts.back().inputs);
  if (swept.allocations > 0)
    context.fail(figures + " made " + std::to_string(swept.allocations) + " allocations in all");
  else
    context.note(figures + ", no allocation; " + AllocationProbe::coverage());
}

}  // namespace

void addAllocationSweepChecks(std::vector<Check>& checks) {
  checks.push_back({"process.no-allocation-sweep",
                    "no allocation in 10,000 process calls of 1 to 256 samples, at input counts from 1 to 64, in "
                    "the running and the winding-down routine",
                    checkAllocationSweep});
  checks.back().parameters = {{"input counts", listText(sweptInputCounts())},
                              {"calls", std::to_string(sweptCalls)},
                              {"calls per input count", "at least " + std::to_string(callsPerInstance)},
                              {"call sizes", rangeText(1, blockSamples)},
                              {"varying and constant turns", std::to_string(varyingCalls) + " and " +
                                                                 std::to_string(constantCalls) + " calls"},
                              {"judged calls", "every " + std::to_string(callsPerJudgedCall) + "th"}};
}
