/*
 * Runs the product through VOLK a whole block at a time, so each step finishes all samples before
 * the next begins. The double version keeps its running product in workspace.wide, while the
 * single-precision one keeps it in the output itself. The memory bound only fills workspace.copies
 * and leaves the output alone.
 */
#include <volk/volk.h>

#include <cstring>

#include "bench/baselines/baselines.h"

void volkSameJob(float* output, const float* const* inputs, int32_t inputCount, int32_t count,
                 const Workspace& workspace) {
  const auto n = static_cast<unsigned>(count);
  double* wide = workspace.wide;
  volk_32f_convert_64f(wide, inputs[0], n);
  // With one input neither branch runs, and the block is just widened and narrowed again.
  if (inputCount >= 2 && inputCount <= 8) {
    for (int32_t j = 1; j < inputCount; ++j) volk_32f_64f_multiply_64f(wide, inputs[j], wide, n);
    volk_64f_x2_multiply_64f(wide, wide, workspace.scales, n);
  } else if (inputCount > 8) {
    // The general rule: every input times ten, then the single-precision 0.1.
    volk_64f_x2_multiply_64f(wide, wide, workspace.tens, n);
    for (int32_t j = 1; j < inputCount; ++j) {
      volk_32f_64f_multiply_64f(wide, inputs[j], wide, n);
      volk_64f_x2_multiply_64f(wide, wide, workspace.tens, n);
    }
    volk_64f_x2_multiply_64f(wide, wide, workspace.tenths, n);
  }
  volk_64f_convert_32f(output, wide, n);
}

void volkFloatMultiplies(float* output, const float* const* inputs, int32_t inputCount,
                         int32_t count, const Workspace&) {
  const auto n = static_cast<unsigned>(count);
  if (inputCount == 1) {
    volk_32f_s32f_multiply_32f(output, inputs[0], 1.0f, n);
    return;
  }
  // Reads inputs[1], so one input has to return above. Every multiply from here on rounds to
  // single precision, unlike the double job.
  volk_32f_x2_multiply_32f(output, inputs[0], inputs[1], n);
  for (int32_t j = 2; j < inputCount; ++j) volk_32f_x2_multiply_32f(output, output, inputs[j], n);
  volk_32f_s32f_multiply_32f(output, output, static_cast<float>(scaleForInputs(inputCount)), n);
}

void memcpyOfInputs(float*, const float* const* inputs, int32_t inputCount, int32_t count,
                    const Workspace& workspace) {
  // Blocks lie end to end: with count = 64, input 2 starts at float 128.
  for (int32_t j = 0; j < inputCount; ++j)
    std::memcpy(workspace.copies + static_cast<size_t>(j) * count, inputs[j], sizeof(float) * count);
}
