// Many instances made, opened, run and closed in a row, and the library itself loaded, used and
// freed again and again: what they leave behind must not grow with their number.
#include "host_kit/memory_in_use.h"
#include "host_kit/scratch_directory.h"
#include "validator/check_helpers.h"
#include "validator/interface_checks.h"

namespace {

constexpr int warmUpCycles = 200;
constexpr int measuredCycles = 10000;
// A leak of a few bytes per cycle shows well above this; steady use stays far below.
constexpr int64_t allowedGrowthBytes = 64 * 1024;

// The host's pin count for a cycle: an output and, every fourth cycle, the next of the swept
// input counts, so that a leak at one class of counts (a table kept only past 4 inputs, say)
// grows over the cycles; 1 to 5 pins in the others, where an instance costs least.
constexpr int sweptCountEvery = 4;
constexpr int32_t mostPinsBetween = 5;
constexpr int32_t cycleSamples = 64;

int32_t pinCountOfCycle(int cycle) {
  const std::vector<int32_t>& counts = sweptInputCounts();
  if (cycle % sweptCountEvery != 0) return 1 + cycle % mostPinsBetween;
  return 1 + counts[static_cast<size_t>(cycle / sweptCountEvery) % counts.size()];
}

bool runCycle(CheckContext& context, int cycle) {
  InstanceSetup setup;
  setup.pinCount = pinCountOfCycle(cycle);
  setup.bufferSamples = cycleSamples;
  setup.blockSize = cycleSamples;
  HarnessInstance instance(context.library, context.moduleIndex, setup);
  if (!instance.created()) {
    context.fail("cycle " + std::to_string(cycle) + ": makeModule returned null");
    return false;
  }
  instance.open();
  instance.process(0, cycleSamples);
  instance.close();
  return true;
}

void checkMemoryOverCycles(CheckContext& context) {
  for (int cycle = 0; cycle < warmUpCycles; ++cycle)
    if (!runCycle(context, cycle)) return;
  const int64_t before = MemoryInUse::bytes();
  for (int cycle = 0; cycle < measuredCycles; ++cycle)
    if (!runCycle(context, cycle)) return;
  const int64_t growth = MemoryInUse::bytes() - before;
  const std::string figures = std::to_string(measuredCycles) + " create, open and close cycles grew " +
                              MemoryInUse::measure() + " by " + std::to_string(growth) + " bytes";
  if (growth > allowedGrowthBytes)
    context.fail(figures + " (about " + std::to_string(growth / measuredCycles) + " per cycle; allowed " +
                 std::to_string(allowedGrowthBytes) + " in all)");
  else
    context.note(figures);
}

constexpr int reloadCycles = 2000;
constexpr int reloadSettlingCycles = 100;

// One load: the library loaded, an instance made, opened, run for a block and closed, and the
// library freed. False, with the failure recorded, when any step failed.
bool loadUseAndFree(CheckContext& context, const std::string& path, int cycle) {
  const std::string load = "load " + std::to_string(cycle + 1);
  std::string error;
  std::unique_ptr<ModuleLibrary> library = ModuleLibrary::load(path, error);
  if (!library) {
    context.fail(load + ": " + error);
    return false;
  }
  InstanceSetup setup;
  setup.pinCount = pinCountOfCycle(cycle);
  setup.bufferSamples = cycleSamples;
  setup.blockSize = cycleSamples;
  HarnessInstance instance(*library, context.moduleIndex, setup);
  if (!instance.created()) {
    context.fail(load + ": makeModule returned null");
    return false;
  }
  instance.open();
  instance.process(0, cycleSamples);
  instance.close();
  return true;
}

// A host that scans and reloads its plug-ins loads a library thousands of times in one process.
// The loads are of a copy, since loading the file the validator holds would only count up the
// library already there. A library that keeps a thread-local storage slot at every load ends
// such a process after about a thousand loads (on Windows, silently): the check stops at the
// first hundred loads that took one, before that happens.
void checkReloads(CheckContext& context) {
  ScratchDirectory scratch;
  const std::string copy = copyOfLibrary(context, scratch);
  if (copy.empty()) return;
  int64_t settledBytes = 0;
  int64_t settledSlot = 0;
  for (int cycle = 0; cycle < reloadCycles; ++cycle) {
    if (!loadUseAndFree(context, copy, cycle)) return;
    const int loads = cycle + 1;
    if (loads == reloadSettlingCycles) {
      settledBytes = MemoryInUse::bytes();
      settledSlot = MemoryInUse::lowestFreeThreadSlot();
    } else if (loads > reloadSettlingCycles && loads % 100 == 0) {
      const int64_t slot = MemoryInUse::lowestFreeThreadSlot();
      if (slot != settledSlot) {
        context.fail("the lowest free thread-local storage slot moved from " + std::to_string(settledSlot) + " to " +
                     std::to_string(slot) + " over loads " + std::to_string(reloadSettlingCycles) + " to " +
                     std::to_string(loads) + ": the library keeps slots it takes at load (and " +
                     MemoryInUse::measure() + " grew by " + std::to_string(MemoryInUse::bytes() - settledBytes) +
                     " bytes meanwhile)");
        return;
      }
    }
  }
  const int measured = reloadCycles - reloadSettlingCycles;
  const int64_t growth = MemoryInUse::bytes() - settledBytes;
  const std::string figures = "the last " + std::to_string(measured) + " of " + std::to_string(reloadCycles) +
                              " loads, uses and frees grew " + MemoryInUse::measure() + " by " +
                              std::to_string(growth) + " bytes";
  if (growth > allowedGrowthBytes)
    context.fail(figures + " (about " + std::to_string(growth / measured) + " per load; allowed " +
                 std::to_string(allowedGrowthBytes) + " in all)");
  else
    context.note(figures + ", and kept no thread-local storage slot");
}

}  // namespace

void addLifecycleChecks(std::vector<Check>& checks) {
  const CheckParameter inputCounts{"input counts", listText(sweptInputCounts()) + " in turn every " +
                                                       std::to_string(sweptCountEvery) + "th cycle, 0 to " +
                                                       std::to_string(mostPinsBetween - 1) + " between"};
  const CheckParameter callSamples{"call and block size", std::to_string(cycleSamples)};
  checks.push_back({"lifecycle.memory", "10,000 create, open and close cycles, with 1 to 64 inputs in turn, with memory growth bounded",
                    checkMemoryOverCycles});
  checks.back().parameters = {{"cycles", std::to_string(measuredCycles) + " after " + std::to_string(warmUpCycles)},
                              inputCounts,
                              callSamples,
                              {"growth allowed", std::to_string(allowedGrowthBytes) + " bytes"}};
  checks.push_back({"lifecycle.reload",
                    "2,000 loads, uses and frees of the library, with 1 to 64 inputs in turn: no death, no "
                    "thread-local slot kept, memory growth bounded",
                    checkReloads, CheckKind::Robustness});
  checks.back().parameters = {{"loads", std::to_string(reloadCycles)},
                              {"settling loads", std::to_string(reloadSettlingCycles)},
                              inputCounts,
                              callSamples,
                              {"growth allowed", std::to_string(allowedGrowthBytes) + " bytes"}};
}
