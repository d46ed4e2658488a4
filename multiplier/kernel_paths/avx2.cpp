/*
 * Builds the AVX2 loops, paired from N = 2 and skewed from N = 4 except on 32-bit x86.
 */
#include "multiplier/kernel_paths/avx2_lanes.h"
#include "multiplier/product_kernel_shape.h"

const ProductLoops avx2ProductLoops = product_kernel_shape::productLoopsFor<Avx2Lanes>;
