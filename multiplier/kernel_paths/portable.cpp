/*
 * Builds the plain C++ loops, the fallback when no faster path is runnable.
 */
#include "multiplier/kernel_paths/portable_lanes.h"
#include "multiplier/product_kernel_shape.h"

const ProductLoops portableProductLoops = product_kernel_shape::productLoopsFor<PortableLanes>;
