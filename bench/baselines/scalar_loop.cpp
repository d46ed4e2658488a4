/*
 * Multiplies the inputs sample by sample in double precision and narrows once at the end of each
 * sample. One input is copied, 2 to 8 share one final scale, and other counts scale as they go.
 */
#include "bench/baselines/baselines.h"

// Kept scalar on purpose: this is the loop a reader would write first.
__attribute__((optimize("no-tree-vectorize"))) void scalarDoubleLoop(
    float* output, const float* const* inputs, int32_t inputCount, int32_t count, const Workspace&) {
  if (inputCount == 1) {
    for (int32_t k = 0; k < count; ++k) output[k] = inputs[0][k];
  } else if (inputCount >= 2 && inputCount <= 8) {
    const double scale = scaleForInputs(inputCount);
    for (int32_t k = 0; k < count; ++k) {
      double product = inputs[0][k];
      for (int32_t j = 1; j < inputCount; ++j) product *= inputs[j][k];
      output[k] = static_cast<float>(product * scale);
    }
  } else {
    for (int32_t k = 0; k < count; ++k) {
      double running = 1.0;
      // For N = 9 the nine tens and the closing tenth leave about 10^8, which is 10^(N-1).
      for (int32_t j = 0; j < inputCount; ++j) running = running * inputs[j][k] * 10.0;
      output[k] = static_cast<float>(running * static_cast<double>(0.1f));
    }
  }
}
