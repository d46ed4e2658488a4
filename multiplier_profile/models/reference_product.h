// The multiplier's product rules read literally, one sample at a time in double precision:
// N = 1 copies; N from 2 to 8 multiplies the inputs and then applies 10^(N-1) once; any other
// N multiplies a running 1.0 by each input and by 10, then by the single-precision 0.1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Into *out, so that no float travels through a return register on the way (on 32-bit x86 that
// would quieten a signalling NaN).
void referenceProduct(const std::vector<float>& inputs, float* out);

inline float referenceProduct(const std::vector<float>& inputs) {
  float out;
  referenceProduct(inputs, &out);
  return out;
}
