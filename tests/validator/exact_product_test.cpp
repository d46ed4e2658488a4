// The product checks' exact reference: a few products whose error in units in the last place is
// known by hand, at the ordinary, subnormal and overflowing ends of single precision.
#include "validator/exact_product.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

namespace {

constexpr float infinity = std::numeric_limits<float>::infinity();

struct ErrorCase {
  const char* name;
  std::vector<float> inputs;
  ExactScale scale;
  float output;
  double ulps;
};

TEST(ExactProduct, ErrorInUlpsOfKnownProducts) {
  const ErrorCase cases[] = {
      // 0.1f * 0.2f * 0.3f * 100 = 0.6000000417...; 0.6f lies 0.30 ulp below it, the next float 0.70 above.
      {"0.1f 0.2f 0.3f times 100, nearest", {0.1f, 0.2f, 0.3f}, {100, 1}, 0.6f, 0.3000000141561032},
      {"0.1f 0.2f 0.3f times 100, next", {0.1f, 0.2f, 0.3f}, {100, 1}, std::nextafter(0.6f, 1.0f), 0.6999999858438968},
      {"no inputs, the single-precision 0.1", {}, {1, 10}, 0.1f, 0.2},
      {"an exact subnormal", {0x1p-100f, 0x1p-40f}, {1, 1}, 0x1p-140f, 0.0},
      {"one subnormal step off", {0x1p-100f, 0x1p-40f}, {1, 1}, 0x1p-140f + 0x1p-149f, 1.0},
      {"1.5 subnormal steps, below", {0x1.8p-74f, 0x1p-75f}, {1, 1}, 0x1p-149f, 0.5},
      {"1.5 subnormal steps, above", {0x1.8p-74f, 0x1p-75f}, {1, 1}, 0x1p-148f, 0.5},
      {"below half the smallest subnormal, as 0", {0x1p-76f, 0x1p-75f}, {1, 1}, 0.0f, 0.25},
      {"below half the smallest subnormal, as its step", {0x1p-76f, 0x1p-75f}, {1, 1}, 0x1p-149f, 0.75},
      {"an exact zero, as -0", {0.0f, 3.0f}, {1, 1}, -0.0f, 0.0},
      {"an exact zero, as a subnormal step", {0.0f, 3.0f}, {1, 1}, 0x1p-149f, 1.0},
      {"past 2^128, as infinity", {0x1p127f, 4.0f}, {1, 1}, infinity, 0.0},
      {"past 2^128, as FLT_MAX", {0x1p127f, 4.0f}, {1, 1}, FLT_MAX, 16777217.0},
      {"past 2^128, as the other infinity", {0x1p127f, -4.0f}, {1, 1}, infinity, 50331648.0},
      // FLT_MAX * (1 + 2^-25) lies just below FLT_MAX + half its step, where rounding goes to infinity.
      {"below the overflow threshold, as FLT_MAX", {FLT_MAX}, {(1u << 25) + 1, 1u << 25}, FLT_MAX, 0.5 - 0x1p-25},
      {"below the overflow threshold, as infinity", {FLT_MAX}, {(1u << 25) + 1, 1u << 25}, infinity, 0.5 + 0x1p-25},
      {"FLT_MAX, as infinity", {FLT_MAX}, {1, 1}, infinity, 1.0},
      // Powers of ten no 64-bit integer holds, either way.
      {"1 times 10^30, as 1e30f", {1.0f}, {1, 1, 30}, 1e30f, 0.19915155720205746},
      {"2^-100 times 10^40, nearest", {0x1p-100f}, {1, 1, 40}, 0x1.d632ap+32f, 0.44490211317555217},
      {"1 times 10^-45, as the smallest subnormal", {1.0f}, {1, 1, -45}, 0x1p-149f, 0.28637615364702007},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(errorInUlps(c.output, exactProduct(c.inputs, c.scale)), c.ulps, 1e-12);
  }
  EXPECT_EQ(errorInUlps(std::numeric_limits<float>::quiet_NaN(), exactProduct({2.0f}, {1, 1})),
            std::numeric_limits<double>::infinity());
}

TEST(ExactProduct, ApproximatelyGivesTheNearestDouble) {
  EXPECT_EQ(approximately(exactProduct({0x1p-100f, -3.0f}, {1, 10})), -0x1p-100 * 0.3);
  EXPECT_EQ(approximately(exactProduct({FLT_MAX, FLT_MAX}, {1, 1})), static_cast<double>(FLT_MAX) * FLT_MAX);
  EXPECT_EQ(approximately(exactProduct({0.0f}, {7, 1})), 0.0);
}

}  // namespace
