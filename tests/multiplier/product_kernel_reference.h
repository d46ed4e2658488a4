// The straightforward reading of the product rules, one sample at a time: what every product
// kernel path must match bit for bit.
#pragma once

#include <cmath>
#include <vector>

inline float referenceProduct(const std::vector<float>& inputs) {
  const int n = static_cast<int>(inputs.size());
  if (n == 1) return inputs[0];
  if (n >= 2 && n <= 8) {
    double product = inputs[0];
    for (int j = 1; j < n; ++j) product *= inputs[j];
    return static_cast<float>(product * static_cast<double>(std::pow(10.0f, n - 1)));
  }
  double running = 1.0;
  for (float in : inputs) running = running * in * 10.0;
  return static_cast<float>(running * static_cast<double>(0.1f));
}
