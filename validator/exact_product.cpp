#include "validator/exact_product.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

using boost::multiprecision::cpp_int;

namespace {

// A finite float as mantissa * 2^exponent, the mantissa signed and below 2^24 in magnitude.
struct BinaryFloat {
  int32_t mantissa;
  int32_t exponent;
};

BinaryFloat decompose(float value) {
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  const int32_t field = static_cast<int32_t>((bits >> 23) & 0xFF);
  int32_t mantissa = static_cast<int32_t>(bits & 0x7FFFFF);
  int32_t exponent = -149;
  if (field != 0) {
    mantissa |= 1 << 23;
    exponent = field - 150;
  }
  return {(bits >> 31) != 0 ? -mantissa : mantissa, exponent};
}

int64_t highestBit(const cpp_int& magnitude) { return static_cast<int64_t>(boost::multiprecision::msb(magnitude)); }

// floor(log2 |value|) for a value that is not zero.
int64_t binaryExponent(const ExactValue& value) {
  const cpp_int magnitude = abs(value.numerator);
  const int64_t shift = highestBit(magnitude) - highestBit(value.denominator);
  // |numerator| / denominator lies in [2^(shift-1), 2^(shift+1)); which half decides.
  const bool lowerHalf = shift >= 0 ? magnitude < (value.denominator << shift)
                                    : (magnitude << -shift) < value.denominator;
  return shift + value.twoExponent - (lowerHalf ? 1 : 0);
}

// a / b for b > 0, near enough to tell errors apart far below any bound's precision.
double quotient(const cpp_int& a, const cpp_int& b) {
  constexpr int fractionBits = 48;
  if (a == 0) return 0.0;
  if (highestBit(a) - highestBit(b) > 1000) return std::numeric_limits<double>::infinity();
  const cpp_int scaled = (a << fractionBits) / b;
  return std::ldexp(scaled.convert_to<double>(), -fractionBits);
}

}  // namespace

ExactValue exactProduct(const std::vector<float>& inputs, ExactScale scale) {
  ExactValue value;
  value.numerator = scale.numerator;
  value.denominator = scale.denominator;
  // 10^k = 5^k * 2^k: the twos go to the exponent.
  const cpp_int fives = boost::multiprecision::pow(cpp_int(5), static_cast<unsigned>(std::abs(scale.tenExponent)));
  (scale.tenExponent >= 0 ? value.numerator : value.denominator) *= fives;
  value.twoExponent = scale.tenExponent;
  for (float input : inputs) {
    const BinaryFloat factor = decompose(input);
    value.numerator *= factor.mantissa;
    value.twoExponent += factor.exponent;
  }
  if (value.numerator == 0) value.twoExponent = 0;
  return value;
}

double errorInUlps(float output, const ExactValue& exact) {
  if (std::isnan(output)) return std::numeric_limits<double>::infinity();
  const bool exactIsZero = exact.numerator == 0;
  const int64_t exponent = exactIsZero ? -149 : binaryExponent(exact);
  if (std::isinf(output) && !exactIsZero && exponent >= 128 && std::signbit(output) == (exact.numerator < 0))
    return 0.0;
  const int64_t unitExponent = std::clamp<int64_t>(exponent - 23, -149, 104);
  const BinaryFloat written = std::isinf(output) ? BinaryFloat{std::signbit(output) ? -1 : 1, 128} : decompose(output);
  // Everything as integers over one power of two: written - exact, and the unit, over `base`.
  const int64_t base = std::min({static_cast<int64_t>(written.exponent), exact.twoExponent, unitExponent});
  const cpp_int difference = (cpp_int(written.mantissa) * exact.denominator << (written.exponent - base)) -
                             (exact.numerator << (exact.twoExponent - base));
  return quotient(abs(difference), exact.denominator << (unitExponent - base));
}

double approximately(const ExactValue& exact) {
  if (exact.numerator == 0) return 0.0;
  // 64 significant bits of the quotient, then its power of two.
  const int64_t shift = 64 - (highestBit(abs(exact.numerator)) - highestBit(exact.denominator));
  const cpp_int scaled = shift >= 0 ? cpp_int((exact.numerator << shift) / exact.denominator)
                                    : cpp_int(exact.numerator / (exact.denominator << -shift));
  const int64_t exponent = std::clamp<int64_t>(exact.twoExponent - shift, -100000, 100000);
  return std::ldexp(scaled.convert_to<double>(), static_cast<int>(exponent));
}
