// The exact value of a product of single-precision samples and a rational scale, and how far a
// single-precision result lies from it in units in the last place. A finite float is m * 2^e
// with an integer m, so the product is an integer times a power of two over the scale's
// denominator: held as integers, it is never rounded.
#pragma once

#include <boost/multiprecision/cpp_int.hpp>
#include <cstdint>
#include <vector>

#include "validator/product_declaration.h"

// numerator * 2^twoExponent / denominator; the numerator carries the sign, the denominator is
// positive.
struct ExactValue {
  boost::multiprecision::cpp_int numerator;
  int64_t twoExponent = 0;
  boost::multiprecision::cpp_int denominator = 1;
};

// The product of every input times `scale`. Every input must be finite.
ExactValue exactProduct(const std::vector<float>& inputs, ExactScale scale);

// |output - exact| in units in the last place of `exact` in single precision: 2^(E-23) where
// 2^E <= |exact| < 2^(E+1), never below the subnormal step 2^-149 (the unit of 0 too) nor
// above 2^104, the step at FLT_MAX. An exact value beyond FLT_MAX rounds to infinity: an
// infinite output stands for 2^128 of its sign, the step past FLT_MAX, and is exact for an
// exact value of that sign at or past 2^128. A NaN output is infinitely far from anything.
double errorInUlps(float output, const ExactValue& exact);

// The double nearest to `exact`, near enough for a message.
double approximately(const ExactValue& exact);
