/*
 * Builds the AVX-512 loops, whose masked passes take remainders of four to seven samples.
 */
#include "multiplier/kernel_paths/avx512_lanes.h"
#include "multiplier/product_kernel_shape.h"

const ProductLoops avx512ProductLoops = product_kernel_shape::productLoopsFor<Avx512Lanes>;
