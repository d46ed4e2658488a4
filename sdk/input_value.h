// The value an audio input holds at the host's current sample: what a module reads, when an
// input's status turns constant, to know which constant it is (a product by zero is zero, a
// filter already resting at the value glides nowhere). The host says where the current sample
// sits in the pin's buffer through two clocks; the difference is taken modulo the word size,
// since clocks are counters that may wrap.
#pragma once

#include <cstdint>

#include "host_interface/se_module_base.h"

namespace tanvelle {

// False, with `value` untouched, when there is nothing to read: no record or buffer, or clocks
// that put the current sample outside the block.
inline bool currentInputValue(SEModule_base& module, const SEPin* input, float& value) {
  if (input == nullptr || input->variable == nullptr) return false;
  const float* buffer = *static_cast<float* const*>(input->variable);
  const intptr_t bufferStart = module.callHost(HostOpcode::GetBufferStartClock, input->index);
  const intptr_t now = module.callHost(HostOpcode::GetSampleClock);
  const intptr_t position =
      static_cast<intptr_t>(static_cast<uintptr_t>(now) - static_cast<uintptr_t>(bufferStart));
  if (buffer == nullptr || position < 0 || position >= module.getBlockSize()) return false;
  value = buffer[position];
  return true;
}

}  // namespace tanvelle
