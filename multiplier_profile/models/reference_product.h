// The multiplier's product rules read literally, one sample at a time in double precision:
// N = 1 copies; N from 2 to 8 multiplies the inputs and then applies 10^(N-1) once; any other
// N multiplies a running 1.0 by each input and by 10, then by the single-precision 0.1.
#pragma once

#include <bit>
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

// referenceProduct that remembers the last inputs it was given, for a check that walks a
// buffer sample by sample: a host's inputs often hold one value across a whole call, and then
// every sample after the first asks for the product just made. Inputs count as the same only
// bit for bit, so a NaN's payload or a zero's sign is never taken for another's.
class RememberedProduct {
 public:
  // Inline, with the inputs compared in a loop of its own: a check asks once a sample.
  void of(const std::vector<float>& inputs, float* out) {
    if (!sameAsLast(inputs)) remember(inputs);
    *out = product;
  }

 private:
  bool sameAsLast(const std::vector<float>& inputs) const {
    if (!any || inputs.size() != last.size()) return false;
    for (size_t j = 0; j < inputs.size(); ++j)
      if (std::bit_cast<uint32_t>(inputs[j]) != std::bit_cast<uint32_t>(last[j])) return false;
    return true;
  }
  void remember(const std::vector<float>& inputs);

  std::vector<float> last;
  float product = 0.0f;
  bool any = false;
};
