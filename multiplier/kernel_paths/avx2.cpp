#include "multiplier/kernel_paths/avx2_lanes.h"
#include "multiplier/product_kernel_paths.h"
#include "multiplier/product_kernel_shape.h"

void writeProductAvx2(float* output, const float* const* inputs, int32_t inputCount,
                      int32_t start, int32_t count) {
  product_kernel_shape::writeProductWith<Avx2Lanes>(output, inputs, inputCount, start, count);
}
