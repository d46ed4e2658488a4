/*
 * Works out one expected sample, rounding to float only at the final store, and refills the single
 * result RememberedProduct keeps.
 */
#include "multiplier_profile/models/reference_product.h"

void referenceProduct(const std::vector<float>& inputs, float* out) {
  const int32_t n = static_cast<int32_t>(inputs.size());
  if (n == 1) {
    *out = inputs[0];
    return;
  }
  if (n >= 2 && n <= 8) {
    // Powers up to 10^7 (N = 8) are exact in a float; three inputs of 0.5 give 0.125 * 100 = 12.5.
    float scale = 1.0f;
    for (int32_t j = 1; j < n; ++j) scale *= 10.0f;
    double product = inputs[0];
    for (int32_t j = 1; j < n; ++j) product *= inputs[static_cast<size_t>(j)];
    *out = static_cast<float>(product * static_cast<double>(scale));
    return;
  }
  double running = 1.0;
  for (float in : inputs) running = running * in * 10.0;
  *out = static_cast<float>(running * static_cast<double>(0.1f));
}

void RememberedProduct::remember(const std::vector<float>& inputs) {
  last = inputs;
  referenceProduct(inputs, &product);
  any = true;
}
