#include "bench/baselines/baselines.h"

// The kernel's general rule as it stood before it took several passes at a time: one sample at
// a time, the inputs four at a time. For N of 2 to 8 it does nothing (the kernel has loops of
// its own there).
void oneSampleGeneralRule(float* output, const float* const* inputs, int32_t inputCount,
                          int32_t count, const Workspace&) {
  if (inputCount >= 1 && inputCount <= 8) return;
  constexpr double tenth = 0.1f;
  for (int32_t k = 0; k < count; ++k) {
    double running = 1.0;
    int32_t j = 0;
    for (; inputCount - j >= 4; j += 4) {
      running = running * inputs[j][k] * 10.0;
      running = running * inputs[j + 1][k] * 10.0;
      running = running * inputs[j + 2][k] * 10.0;
      running = running * inputs[j + 3][k] * 10.0;
    }
    for (; j < inputCount; ++j) running = running * inputs[j][k] * 10.0;
    output[k] = static_cast<float>(running * tenth);
  }
}
