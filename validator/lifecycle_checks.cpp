// Many instances made, opened, run and closed in a row: the memory they leave behind must not
// grow with their number.
#include "validator/check_helpers.h"
#include "validator/interface_checks.h"
#include "host_kit/memory_in_use.h"

namespace {

constexpr int warmUpCycles = 200;
constexpr int measuredCycles = 10000;
// A leak of a few bytes per cycle shows well above this; steady use stays far below.
constexpr int64_t allowedGrowthBytes = 64 * 1024;

bool runCycle(CheckContext& context, int cycle) {
  InstanceSetup setup;
  setup.pinCount = 1 + cycle % 5;
  setup.bufferSamples = 64;
  setup.blockSize = 64;
  HarnessInstance instance(context.library, setup);
  if (!instance.created()) {
    context.fail("cycle " + std::to_string(cycle) + ": makeModule returned null");
    return false;
  }
  instance.open();
  instance.process(0, 64);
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

}  // namespace

void addLifecycleChecks(std::vector<Check>& checks) {
  checks.push_back({"lifecycle.memory", "10,000 create, open and close cycles with memory growth bounded",
                    checkMemoryOverCycles});
}
