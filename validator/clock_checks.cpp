// A host's sample clock runs on for as long as the host does: at 44.1 kHz it passes 2^31 after
// half a day and 2^32 after a day. Every clock a module hands back (a status report's, from a
// process routine or from an event) must be one the host gave it, there as at the start.
#include <algorithm>
#include <cstdint>

#include "validator/block_run.h"
#include "validator/check_helpers.h"
#include "validator/interface_checks.h"
#include "validator/process_requests.h"
#include "validator/request_tap.h"

namespace {

constexpr int32_t blockSamples = 512;
// A block boundary lands on the clock named, so that calls run either side of it.
constexpr intptr_t blocksBefore = 3;

struct FarClock {
  const char* name;
  intptr_t clock;
};

// Past what a 32-bit signed clock holds, and (where the pointer that carries a clock is wider)
// past what 32 unsigned bits hold; on a 32-bit build the clock the pointer carries ends at
// 2^31, where the interface's edge rows take it round.
std::vector<FarClock> farClocks() {
  std::vector<FarClock> clocks;
  if constexpr (sizeof(intptr_t) > 4) {
    clocks.push_back({"2^31", static_cast<intptr_t>(int64_t{1} << 31)});
    clocks.push_back({"2^32", static_cast<intptr_t>(int64_t{1} << 32)});
    clocks.push_back({"2^40 + 2^31", static_cast<intptr_t>((int64_t{1} << 40) + (int64_t{1} << 31))});
  } else {
    clocks.push_back({"2^31 - 2^22", static_cast<intptr_t>(INT32_MAX - (int32_t{1} << 22) + 1)});
  }
  return clocks;
}

// Inputs varying, then constant until the module asks to idle, then varying again: the status
// reports a module sends come at each turn.
void runTurns(CheckContext& context, HarnessInstance& instance, BlockRun& run) {
  reportInputsVarying(instance);
  for (int block = 0; block < 2; ++block) {
    fillInputsRandomly(context, instance);
    run.runBlock();
  }
  holdInputsConstant(context, instance);
  run.runUntilIdle();
  fillInputsRandomly(context, instance);
  reportInputsVarying(instance);
  run.runBlock();
}

const std::vector<int32_t> farClockInputCounts{1, 2, 9, 17};

void checkFarClocks(CheckContext& context) {
  std::vector<std::string> refused;
  for (const FarClock& far : farClocks())
    for (const InputCount& inputCount : inputCountsToCover(context, farClockInputCounts)) {
      const std::string situation = std::string("clock ") + far.name + ", " + inputsText(inputCount.inputs);
      context.during(situation);
      InstanceSetup setup;
      setup.pinCount = inputCount.pinCount;
      setup.bufferSamples = blockSamples;
      setup.blockSize = blockSamples;
      auto instance = openInstance(context, setup);
      if (!instance) return;
      BlockRun run(context, *instance);
      const intptr_t first = far.clock - blocksBefore * blockSamples;
      run.startAt(first);
      // A report sent from an event carries a clock the host gave: one from the first block
      // up to where the host stands now.
      std::string eventClockFault;
      RequestTap tap(instance->host, [&](const HostRequest& request) {
        if (request.opcode != HostOpcode::SetPinStatus || instance->host.processing || !eventClockFault.empty()) return;
        if (request.ptr < first || request.ptr > instance->host.sampleClock)
          eventClockFault = "SetPinStatus for output pin " + std::to_string(request.index) + " from an event at clock " +
                            std::to_string(request.ptr) + ", where the host's clock stood at " +
                            std::to_string(instance->host.sampleClock) + " (clocks from " + std::to_string(first) + ")";
      });
      {
        ProcessRequestWatch watch(*instance, run.call());
        runTurns(context, *instance, run);
        for (const auto& refusal : watch.refusals())
          if (std::find(refused.begin(), refused.end(), refusal.kind) == refused.end()) {
            refused.push_back(refusal.kind);
            context.fail(situation + ": " + refusal.line);
          }
      }
      if (!eventClockFault.empty()) context.fail(situation + ": " + eventClockFault);
      reportProcessFaults(context, *instance, situation);
      if (context.failed()) return;
    }
}

}  // namespace

void addClockChecks(std::vector<Check>& checks) {
  checks.push_back({"process.far-clocks",
                    "status reports carry the host's clocks across 2^31 and 2^32 (64-bit builds; 2^31 on 32-bit ones), "
                    "from process routines and from events",
                    checkFarClocks});
  std::string clocks;
  for (const FarClock& far : farClocks()) clocks += (clocks.empty() ? "" : ", ") + std::string(far.name);
  checks.back().parameters = {{"clocks", clocks},
                              {"input counts", listText(farClockInputCounts)},
                              {"block size", std::to_string(blockSamples)},
                              {"blocks before each clock", std::to_string(blocksBefore)}};
}
