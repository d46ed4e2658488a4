// The sample-by-sample product of N input signals, scaled by 10^(N-1) so that, with a sample
// value x standing for 10·x units, the output is the product of the inputs.
#pragma once

#include <cstdint>

#include "multiplier/product_kernel_paths.h"

// Writes output[start .. start+count-1]; reads inputs[j][start .. start+count-1] for every
// j < inputCount. Products are formed in double precision and rounded to single once, at the
// store. inputCount <= 0 reads nothing and writes the single-precision 0.1 (the empty product).
// All inputs of a pass are read before its outputs are written, so the output may share a
// buffer with an input.
inline void writeProduct(float* output, const float* const* inputs, int32_t inputCount,
                         int32_t start, int32_t count) noexcept {
  writeProductWith(chosenProductLoops, output, inputs, inputCount, start, count);
}

// The pair of loops writeProduct would take for N, for a caller that keeps it between calls.
inline ProductLoopPair productLoopsForInputCount(int32_t inputCount) noexcept {
  return productLoopsForInputCount(chosenProductLoops, inputCount);
}

// The routine for whole process calls with N inputs, on the path writeProduct takes.
inline ProductRoutine productRoutineForInputCount(int32_t inputCount) noexcept {
  return chosenProductLoops.routineByInputCount[productLoopIndex(inputCount)];
}

// A routine that writes nothing, for an instance with an input it cannot read.
PRODUCT_ROUTINE_CONVENTION void writeNothing(const ProductCall* call, void* object, int32_t start, int32_t count) noexcept;
