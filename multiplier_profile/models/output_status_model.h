// What the multiplier must report for its output, read from the contract rather than from the
// module's code: the largest input status, never below ChangedOnce; a constant input whose
// current value is zero makes the output ChangedOnce whatever follows, and the inputs after it
// are not looked at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct InputState {
  int32_t status = 0;        // as the host last reported it; ChangedOnce reads as Constant afterwards
  bool valueIsZero = false;  // its value at the host's current sample (-0.0 is zero, NaN is not)
};

int32_t expectedOutputStatus(const std::vector<InputState>& inputs);
// The inputs (0-based, in order) whose current value the module reads for that answer: the
// constant ones, up to the first that is zero.
std::vector<int32_t> inputsRead(const std::vector<InputState>& inputs);

// The statuses of N inputs as events arrive.
class OutputStatusModel {
 public:
  explicit OutputStatusModel(int32_t inputCount) : inputs(static_cast<size_t>(inputCount)) {}
  // The host reports `status` for `input`; returns what the module must report.
  int32_t statusChanged(int32_t input, int32_t status);

  std::vector<InputState> inputs;
};
