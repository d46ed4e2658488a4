// The patch's modules with nothing of the engine between their calls: the yardstick the
// engine's own time per call is the difference from. Each instance is made, given its values
// and opened as the engine does it, told that its inputs vary, and run for one block in the
// patch's order with each input copied from what feeds it, so that every input holds what the
// patch's first block gives it. From then on only the modules' process routines run, called
// straight through each module's block on those same buffers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/patch_cases.h"
#include "reference_host/hosted_instance.h"

class ModulesAlone {
 public:
  // False with a one-line reason when a module is not made or refuses its values.
  bool open(const BenchPatch& patch, double sampleRateHz, int32_t blockSizeSamples, std::string& error);
  // One block: every module's routine over the whole block, in the patch's order.
  void runBlock() const {
    for (const RoutineCall& call : calls) call.routine(call.object, 0, blockSize);
  }

 private:
  struct RoutineCall {
    ProcessRoutine routine;
    void* object;
  };
  std::vector<std::unique_ptr<HostedInstance>> instances;
  std::vector<RoutineCall> calls;
  int32_t blockSize = 0;
};
