/*
 * Builds the SSE2 loops, the slowest vector path and the one every x86 build can run.
 */
#include "multiplier/kernel_paths/sse2_lanes.h"
#include "multiplier/product_kernel_shape.h"

const ProductLoops sse2ProductLoops = product_kernel_shape::productLoopsFor<Sse2Lanes>;
