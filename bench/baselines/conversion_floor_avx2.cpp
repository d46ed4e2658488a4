/*
 * Runs the shared floor loop over Avx2Lanes twice, once without multiplications and once with each
 * widened input multiplied by the scale. Input counts other than 1 to 9, 12 and 16 return with the
 * output untouched.
 */
#include "multiplier/kernel_paths/avx2_lanes.h"
#include "bench/baselines/baselines.h"
#include "bench/baselines/conversion_floor.h"

using conversion_floor::Multiplies;

void conversionFloorAvx2(float* output, const float* const* inputs, int32_t inputCount,
                      int32_t count, const Workspace&) {
  conversion_floor::widenEveryInputNarrowOne<Avx2Lanes, Multiplies::None>(output, inputs, inputCount, count);
}

void multiplyFloorAvx2(float* output, const float* const* inputs, int32_t inputCount,
                    int32_t count, const Workspace&) {
  conversion_floor::widenEveryInputNarrowOne<Avx2Lanes, Multiplies::OnePerInput>(output, inputs, inputCount,
                                                                                count);
}
