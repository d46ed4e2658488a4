#include "multiplier/kernel_paths/avx2_lanes.h"
#include "bench/baselines/baselines.h"
#include "bench/baselines/conversion_floor.h"

void conversionFloorAvx2(float* output, const float* const* inputs, int32_t inputCount,
                         int32_t count, const Workspace&) {
  conversion_floor::widenEveryInputNarrowOne<Avx2Lanes>(output, inputs, inputCount, count);
}
