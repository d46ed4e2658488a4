// The multiplier writes the product of its inputs: what it declares for the validator's generic
// product checks, with the bounds its product rules give.
#include <cmath>

#include "multiplier_profile/profile_checks.h"

namespace {

// 10^(N-1); the general rule's 0.1 for N <= 0.
ExactScale scaleFor(int32_t inputCount) { return {1, 1, inputCount > 0 ? inputCount - 1 : -1}; }

// Why the bounds hold (x the exact value, ulp its unit in single precision, so |x| < 2^24 ulp;
// every rounding in double multiplies by at most 1 + 2^-53, and the validator's inputs keep
// every partial product inside double's normal range):
// - N = 1 is a copy: 0.
// - N = 2 to 8, the double rule: in_0 * in_1 is exact in double (48 bits), each further input
//   and the factor 10^(N-1) round once, so at most 7 roundings leave the double within
//   8 * 2^-53 |x| < 2^-26 ulp of x; rounded once to single, it is at most half a unit further.
// - N >= 9 (and N <= 0), the general rule: 2N + 1 roundings in double, within
//   (2N + 1) * 2^-29 ulp: below 2^-23 up to N = 31 and below 2^-21 up to N = 127; the
//   single-precision 0.1 is 0.1 * (1 + 2^-26), which moves the result by less than
//   2^24 * 2^-26 = 1/4 ulp; then half a unit for the final rounding. For N <= 0 that is the
//   single-precision 0.1 alone, the nearest float to 0.1 (0.2 ulp off).
double errorBoundFor(int32_t inputCount) {
  if (inputCount == 1) return 0.0;
  if (inputCount >= 2 && inputCount <= 8) return 0.5 + std::ldexp(1.0, -26);
  if (inputCount <= 0) return 0.5;
  return 0.75 + std::ldexp(1.0, inputCount <= 31 ? -23 : -21);
}

// N = 2 multiplies two inputs once; with N = 3 every pair's product is exact in double, so the
// third input rounds the exact product of all three once, whichever it is. From N = 4 on, which
// partial products round depends on the order.
bool sameOutputInAnyOrder(int32_t inputCount) { return inputCount <= 3; }

}  // namespace

ProductDeclaration multiplierProductDeclaration() {
  ProductDeclaration declaration;  // output at position 0, the inputs after it
  declaration.scale = scaleFor;
  declaration.errorBoundUlps = errorBoundFor;
  declaration.sameOutputInAnyOrder = sameOutputInAnyOrder;
  return declaration;
}
