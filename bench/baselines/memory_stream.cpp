// Compiled for this machine (-march=native): as wide as the core goes, so that the memory
// system, not the arithmetic, sets its speed.
#include "bench/baselines/baselines.h"

namespace {

template <int inputCount>
void sumOfInputs(float* output, const float* const* inputs, int32_t count) {
  const float* in[inputCount];
  for (int j = 0; j < inputCount; ++j) in[j] = inputs[j];
  for (int32_t k = 0; k < count; ++k) {
    float sum = in[0][k];
#pragma GCC unroll 8
    for (int j = 1; j < inputCount; ++j) sum += in[j][k];
    output[k] = sum;
  }
}

}  // namespace

void streamOfSameTraffic(float* output, const float* const* inputs, int32_t inputCount,
                         int32_t count, const Workspace&) {
  switch (inputCount) {
    case 2: return sumOfInputs<2>(output, inputs, count);
    case 8: return sumOfInputs<8>(output, inputs, count);
    default: return;
  }
}
