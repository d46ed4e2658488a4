// What a module profile may declare about a module that writes the product of its inputs: where
// the product and its inputs are, the exact factor it is scaled by, and how far the written
// single-precision sample may lie from the exact value. The validator turns a declaration into
// its generic product checks (product.exact-bound, product.properties).
#pragma once

#include <cstdint>
#include <functional>

// A factor, exact: numerator / denominator * 10^tenExponent, denominator > 0. The power of ten
// is kept apart because a product's decimal factor outgrows any integer type long before its
// input count does.
struct ExactScale {
  uint64_t numerator = 1;
  uint64_t denominator = 1;
  int32_t tenExponent = 0;
};

struct ProductDeclaration {
  // Host positions with N inputs: the product is written to `outputPosition`, the inputs sit at
  // `firstInputPosition` and the N - 1 positions after it, and the host holds
  // firstInputPosition + N pins. The defaults are an output followed by a repeating input, as
  // the harness lays such a module out.
  int32_t outputPosition = 0;
  int32_t firstInputPosition = 1;
  // The exact factor the product of N inputs is multiplied by.
  std::function<ExactScale(int32_t inputCount)> scale;
  // The largest error of an output sample with N finite inputs, in units in the last place of
  // the exact value in single precision.
  std::function<double(int32_t inputCount)> errorBoundUlps;
  // Where the output is the same bits whatever the order of its N inputs; in every other case
  // each order only has to stay within the bound.
  std::function<bool(int32_t inputCount)> sameOutputInAnyOrder = [](int32_t) { return false; };
};
