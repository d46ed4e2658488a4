// The product kernel against a plain double-precision loop, bit for bit, with guard zones.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "multiplier/product_kernel.h"

namespace {

// The straightforward reading of the product rules, one sample at a time.
float referenceProduct(const std::vector<float>& inputs) {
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

constexpr uint32_t guardBits = 0x7fc0beefu;  // a NaN no product produces

bool sameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

// Runs the kernel on `inputs` (one vector per input, all the same length) and returns the
// output buffer, which starts out holding guard values.
std::vector<float> run(const std::vector<std::vector<float>>& inputs, int32_t inputCount,
                       int32_t start, int32_t count, size_t length) {
  std::vector<const float*> pointers;
  for (const auto& input : inputs) pointers.push_back(input.data());
  std::vector<float> output(length, std::bit_cast<float>(guardBits));
  writeProduct(output.data(), pointers.data(), inputCount, start, count);
  return output;
}

TEST(ProductKernel, MatchesTheReferenceBitForBitAndWritesOnlyTheRange) {
  constexpr size_t length = 300;
  std::mt19937 random(20261218);
  std::uniform_real_distribution<float> sample(-1.5f, 1.5f);
  struct Range { int32_t start, count; };
  const std::vector<Range> ranges = {{0, 0}, {9, 1},  {2, 3},   {0, 4},   {5, 7},  {1, 8},
                                     {3, 9}, {0, 64}, {17, 255}, {0, 300}, {4, -3}};
  for (int32_t n = 0; n <= 12; ++n) {
    std::vector<std::vector<float>> inputs(n, std::vector<float>(length));
    for (auto& input : inputs)
      for (float& x : input) x = sample(random);
    for (const Range& range : ranges) {
      SCOPED_TRACE(testing::Message() << "N=" << n << " start=" << range.start << " count=" << range.count);
      const std::vector<float> output = run(inputs, n, range.start, range.count, length);
      for (size_t k = 0; k < length; ++k) {
        const bool inRange = static_cast<int32_t>(k) >= range.start &&
                             static_cast<int32_t>(k) < range.start + range.count;
        if (!inRange) {
          ASSERT_EQ(std::bit_cast<uint32_t>(output[k]), guardBits) << "written outside at " << k;
          continue;
        }
        std::vector<float> atK;
        for (const auto& input : inputs) atK.push_back(input[k]);
        ASSERT_TRUE(sameBits(output[k], referenceProduct(atK))) << "at " << k;
      }
    }
  }
}

// As bits: on 32-bit x86 a returned float travels through the x87 stack, which would quieten a
// signalling NaN on the way.
uint32_t productBitsOf(std::vector<float> values) {
  std::vector<std::vector<float>> inputs;
  for (float v : values) inputs.push_back(std::vector<float>(5, v));
  return std::bit_cast<uint32_t>(run(inputs, static_cast<int32_t>(values.size()), 0, 5, 5)[4]);
}
float productOf(std::vector<float> values) { return std::bit_cast<float>(productBitsOf(values)); }

TEST(ProductKernel, NamedValues) {
  EXPECT_EQ(productOf({0.5f, 0.5f}), 2.5f);
  EXPECT_EQ(productOf({0.1f, 0.2f, 0.3f}), 0.6f);
  EXPECT_EQ(productOf({}), 0.1f);
  EXPECT_EQ(productOf(std::vector<float>(9, 0.1f)),
            std::nextafter(std::nextafter(0.1f, 1.0f), 1.0f));
  EXPECT_EQ(productOf({0.25f}), 0.25f);
}

TEST(ProductKernel, NaNAndInfinityPassThrough) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(std::isnan(productOf({nan, 0.5f})));
  EXPECT_TRUE(std::isnan(productOf({0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, nan})));
  EXPECT_EQ(productOf({inf, 0.5f, 0.5f}), inf);
  EXPECT_EQ(productOf({-inf, 0.5f}), -inf);
  EXPECT_TRUE(std::isnan(productOf({inf, 0.0f})));
  // One input is a copy, signalling NaN payload included.
  EXPECT_EQ(productBitsOf({std::bit_cast<float>(0x7f800123u)}), 0x7f800123u);
}

TEST(ProductKernel, TheOutputMayBeOneOfTheInputs) {
  for (int32_t n : {1, 2, 5, 8, 10}) {
    std::vector<std::vector<float>> inputs(n, std::vector<float>(11, 0.5f));
    for (size_t k = 0; k < 11; ++k) inputs[0][k] = 0.1f * static_cast<float>(k);
    std::vector<float> expected;
    for (size_t k = 0; k < 11; ++k) {
      std::vector<float> atK;
      for (const auto& input : inputs) atK.push_back(input[k]);
      expected.push_back(referenceProduct(atK));
    }
    std::vector<const float*> pointers;
    for (const auto& input : inputs) pointers.push_back(input.data());
    writeProduct(inputs[0].data(), pointers.data(), n, 0, 11);
    for (size_t k = 0; k < 11; ++k) EXPECT_TRUE(sameBits(inputs[0][k], expected[k])) << n << " " << k;
  }
}

}  // namespace
