// An opened multiplier instance behind the validator's harness, whose inputs each hold one value
// throughout, for the profile's checks. Host position 0 is the Output, positions 1.. the inputs.
#pragma once

#include <memory>
#include <vector>

#include "validator/check_helpers.h"


class MultiplierPatch {
 public:
  MultiplierPatch(CheckContext& context, const std::vector<float>& values, int32_t blockSize = 1024,
                  float sampleRate = 44100.0f);
  bool ready() const { return instance != nullptr; }

  // Sends one status change and returns the requests it caused.
  std::vector<HostRequest> sendStatus(int32_t position, int32_t status);
  bool windingDown() const { return instance->block->process != runningRoutine; }

  std::unique_ptr<HarnessInstance> instance;
  ProcessRoutine runningRoutine = nullptr;  // block.process right after Open
};
