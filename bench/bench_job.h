// What every timed job in the product benchmarks has in common: the same inputs, the same
// output and a scratch area prepared outside the timed loop.
#pragma once

#include <cstdint>
#include <vector>

struct Workspace {
  double* wide = nullptr;           // one block of doubles, for jobs that go through memory
  const double* scales = nullptr;   // one block of 10^(N-1), for jobs that scale by vector
  const double* tens = nullptr;     // one block of 10.0
  const double* tenths = nullptr;   // one block of the double value of 0.1f
  float* copies = nullptr;          // N blocks of floats, for the memory bound
};

// Writes output[0 .. count-1] from inputs[j][0 .. count-1], j < inputCount.
using BenchJob = void (*)(float* output, const float* const* inputs, int32_t inputCount,
                          int32_t count, const Workspace& workspace);

// 10^(N-1) as the kernel holds it, a single-precision constant (for N from 2 to 8).
double scaleForInputs(int32_t inputCount);
