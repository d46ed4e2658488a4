#include "multiplier/module.h"

#include <algorithm>

// Reads the input's value at the host's current sample. A value that cannot be read (no
// buffer, or a position the host's clocks put outside the block) is taken as non-zero: the
// output then stays as constant as the statuses say, and nothing is read out of bounds.
bool Module::inputIsConstantZero(const SEPin& input) {
  const intptr_t bufferStart = callHost(HostOpcode::GetBufferStartClock, input.index);
  const intptr_t now = callHost(HostOpcode::GetSampleClock);
  const float* buffer = *static_cast<float* const*>(input.variable);
  // Clocks are counters that may wrap (after 2^31 samples on a 32-bit host): the difference is
  // taken modulo the word size, which is right across a wrap and never overflows.
  const intptr_t position =
      static_cast<intptr_t>(static_cast<uintptr_t>(now) - static_cast<uintptr_t>(bufferStart));
  if (buffer == nullptr || position < 0 || position >= getBlockSize()) return false;
  return buffer[position] == 0.0f;  // -0.0 counts as zero, NaN does not
}

// The output's status is the largest input status, never below ChangedOnce; a constant zero
// on any input makes the whole product constant, so the inputs after it need no look.
void Module::onPinStatusChange(SEPin*) {
  int32_t status = numberOf(StreamStatus::ChangedOnce);
  for (int32_t i = 0; i < inputCount; ++i) {
    const SEPin& input = pins[i + InputPin];
    if (input.status <= numberOf(StreamStatus::ChangedOnce) && inputIsConstantZero(input)) {
      status = numberOf(StreamStatus::ChangedOnce);
      break;
    }
    status = std::max(status, input.status);
  }

  // Below Varying the constant is written for one block, so every reader of the buffer finds
  // it, before the module asks to idle.
  outputStatus.report(*this, 0, status);
}
