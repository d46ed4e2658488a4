#include "validator/product_inputs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace {

// The binary exponent an exact product is aimed at: anywhere from below the smallest
// subnormal to past FLT_MAX, with the subnormal range and the edge of overflow weighted up.
int32_t pickTargetExponent(CheckContext& context) {
  switch (context.pick(0, 3)) {
    case 0: return context.pick(-152, -125);  // subnormal results, and ones rounding to 0
    case 1: return context.pick(125, 129);    // near FLT_MAX, and past it
    default: return context.pick(-130, 128);
  }
}

float pickWithExponent(CheckContext& context, int32_t exponent) {
  const float mantissa = 1.0f + static_cast<float>(context.pick(0, (1 << 23) - 1)) * 0x1p-23f;
  const float magnitude = std::ldexp(mantissa, exponent);  // rounded where it is subnormal
  return context.pick(0, 1) != 0 ? -magnitude : magnitude;
}

}  // namespace

std::vector<float> pickProductInputs(CheckContext& context, int32_t inputCount, ExactScale scale) {
  std::vector<float> inputs(static_cast<size_t>(std::max(inputCount, 0)));
  if (inputs.empty()) return inputs;
  if (context.pick(0, 3) == 0) {
    for (float& input : inputs) input = context.pickSample(-1.5f, 1.5f);
    return inputs;
  }
  // The inputs' exponents share out the target's, each with some spread of its own; what the
  // spread adds up to goes to one of them. The spread narrows with the input count so that the
  // spreads of all N add up to 2^480 at most: kept within a float's exponents, the largest
  // sub-product (the scale's power of ten up to 10^63 with it) stays below 2^900 and the
  // smallest above 2^-1000.
  const double scaleExponent = std::log2(static_cast<double>(scale.numerator)) -
                               std::log2(static_cast<double>(scale.denominator)) +
                               scale.tenExponent * std::log2(10.0);
  const int32_t total = pickTargetExponent(context) - static_cast<int32_t>(std::lround(scaleExponent));
  const int32_t share = total / inputCount;
  const int32_t spread = std::min(std::array<int32_t, 3>{0, 6, 30}[static_cast<size_t>(context.pick(0, 2))],
                                  480 / inputCount);
  std::vector<int32_t> exponents(inputs.size());
  int32_t sum = 0;
  for (int32_t& exponent : exponents) {
    exponent = share + context.pick(-spread, spread);
    sum += exponent;
  }
  exponents[static_cast<size_t>(context.pick(0, inputCount - 1))] += total - sum;
  for (size_t j = 0; j < inputs.size(); ++j) inputs[j] = pickWithExponent(context, std::clamp(exponents[j], -149, 127));
  return inputs;
}

std::string listedInputs(const std::vector<float>& inputs) {
  std::string text = "{";
  for (size_t j = 0; j < inputs.size(); ++j) {
    char number[32];
    std::snprintf(number, sizeof number, "%.9g", static_cast<double>(inputs[j]));
    text += (j ? ", " : "") + std::string(number);
  }
  return text + "}";
}
