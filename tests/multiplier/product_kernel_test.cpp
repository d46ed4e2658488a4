// Every product kernel path this CPU runs, and writeProduct itself, against a plain
// double-precision loop, bit for bit, with guard zones.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#if defined(__i386__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "host_kit/guard_values.h"
#include "multiplier/product_kernel.h"
#include "multiplier/product_kernel_paths.h"
#include "multiplier_profile/models/reference_product.h"

namespace {

constexpr uint32_t guardBits = unwrittenSampleBits;

bool sameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

// Which NaN comes out of a product of several NaNs depends on which operand the compiler puts
// first, so NaNs are compared as NaNs; every other value bit for bit.
bool sameResult(float a, float b) { return (std::isnan(a) && std::isnan(b)) || sameBits(a, b); }

// writeProduct itself (no loops of its own), one path's loops, or one path's routines for whole
// process calls, given the inputs as the module gives them.
struct KernelUnderTest {
  std::string name;
  const ProductLoops* loops;
  bool runnable;
  bool throughRoutine = false;

  void write(float* output, const float* const* inputs, int32_t inputCount, int32_t start,
             int32_t count) const {
    if (loops == nullptr) return writeProduct(output, inputs, inputCount, start, count);
    if (!throughRoutine) return writeProductWith(*loops, output, inputs, inputCount, start, count);
    ProductCall call;
    call.outputBuffer = output;
    call.inputCount = inputCount;
    call.inputs = inputs;
    std::copy_n(inputs, std::clamp(inputCount, 0, ProductCall::inputsInPlaceCount), call.inputsInPlace);
    loops->routineByInputCount[productLoopIndex(inputCount)](&call, nullptr, start, count);
  }
};

void PrintTo(const KernelUnderTest& kernel, std::ostream* out) { *out << kernel.name; }

std::vector<KernelUnderTest> kernelsUnderTest() {
  std::vector<KernelUnderTest> kernels = {{"writeProduct", nullptr, true}};
  for (const ProductKernelPath& path : productKernelPaths()) {
    kernels.push_back({path.name, path.loops, path.runnable});
    kernels.push_back({std::string(path.name) + "_routine", path.loops, path.runnable, true});
  }
  return kernels;
}

class ProductKernelTest : public ::testing::TestWithParam<KernelUnderTest> {
 protected:
  void SetUp() override {
    if (!GetParam().runnable) GTEST_SKIP() << "this CPU cannot run the " << GetParam().name << " path";
  }

  // Runs the kernel on `inputs` (one vector per input, all the same length) and returns the
  // output buffer, which starts out holding guard values.
  std::vector<float> run(const std::vector<std::vector<float>>& inputs, int32_t inputCount,
                         int32_t start, int32_t count, size_t length) {
    std::vector<const float*> pointers;
    for (const auto& input : inputs) pointers.push_back(input.data());
    std::vector<float> output(length, std::bit_cast<float>(guardBits));
    GetParam().write(output.data(), pointers.data(), inputCount, start, count);
    return output;
  }

  // As bits: on 32-bit x86 a returned float travels through the x87 stack, which would quieten
  // a signalling NaN on the way.
  uint32_t productBitsOf(std::vector<float> values) {
    std::vector<std::vector<float>> inputs;
    for (float v : values) inputs.push_back(std::vector<float>(5, v));
    return std::bit_cast<uint32_t>(run(inputs, static_cast<int32_t>(values.size()), 0, 5, 5)[4]);
  }
  float productOf(std::vector<float> values) { return std::bit_cast<float>(productBitsOf(values)); }

  // Every N from 0 to 12 over every range: the output matches the reference inside the range
  // and keeps its guard values outside.
  void expectMatchesTheReference(const std::function<float()>& sample) {
    constexpr size_t length = 300;
    struct Range { int32_t start, count; };
    const std::vector<Range> ranges = {{0, 0},  {9, 1},  {2, 3},  {0, 4},   {5, 7},    {1, 8},
                                       {3, 9},  {0, 15}, {1, 16}, {3, 17},  {0, 64},   {17, 255},
                                       {0, 300}, {4, -3}};
    for (int32_t n = 0; n <= 12; ++n) {
      std::vector<std::vector<float>> inputs(n, std::vector<float>(length));
      for (auto& input : inputs)
        for (float& x : input) x = sample();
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
          ASSERT_TRUE(sameResult(output[k], referenceProduct(atK))) << "at " << k;
        }
      }
    }
  }
};

TEST_P(ProductKernelTest, MatchesTheReferenceBitForBitAndWritesOnlyTheRange) {
  std::mt19937 random(20261218);
  std::uniform_real_distribution<float> sample(-1.5f, 1.5f);
  expectMatchesTheReference([&] { return sample(random); });
}

// Zeros, subnormal inputs, products that end up subnormal or overflow in single precision,
// infinities and NaNs, mixed at random with ordinary values.
TEST_P(ProductKernelTest, MatchesTheReferenceOnExtremeValues) {
  const float extremes[] = {0.0f, -0.0f, 1e-45f, -3e-39f, 1e-20f, -2e-13f, 3e12f, 1e30f,
                            std::numeric_limits<float>::max(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(), 0.7f, -1.25f};
  std::mt19937 random(1812);
  std::uniform_int_distribution<size_t> pick(0, std::size(extremes) - 1);
  expectMatchesTheReference([&] { return extremes[pick(random)]; });
}

#if defined(__i386__) || defined(__x86_64__)
// The kernel leaves the floating-point environment to the host: its rounding mode and its
// flush-to-zero and denormals-are-zero settings apply to every path as to the plain loop, and
// the control register is as the host left it afterwards.
TEST_P(ProductKernelTest, FollowsTheHostsRoundingAndFlushSettings) {
  const unsigned saved = _mm_getcsr();
  const int savedRounding = std::fegetround();
  struct Setting { const char* name; int rounding; unsigned flushBits; };
  const Setting settings[] = {{"upward", FE_UPWARD, 0},
                              {"toward zero", FE_TOWARDZERO, 0},
                              {"downward, flush to zero, denormals are zero", FE_DOWNWARD, 0x8040}};
  std::mt19937 random(5);
  std::uniform_real_distribution<float> magnitude(-40.0f, 2.0f);
  for (const Setting& setting : settings) {
    SCOPED_TRACE(setting.name);
    std::fesetround(setting.rounding);
    _mm_setcsr(_mm_getcsr() | setting.flushBits);
    const unsigned hostSetting = _mm_getcsr();
    // Values spread over many decades, so that products round differently and reach the
    // subnormal range.
    expectMatchesTheReference([&] { return std::pow(10.0f, magnitude(random)) * 1.37f; });
    EXPECT_EQ(_mm_getcsr() & ~0x3fu, hostSetting & ~0x3fu) << "control bits changed";
    _mm_setcsr(saved);
    std::fesetround(savedRounding);
  }
}
#endif

TEST_P(ProductKernelTest, NamedValues) {
  EXPECT_EQ(productOf({0.5f, 0.5f}), 2.5f);
  EXPECT_EQ(productOf({0.1f, 0.2f, 0.3f}), 0.6f);
  EXPECT_EQ(productOf({}), 0.1f);
  EXPECT_EQ(productOf(std::vector<float>(9, 0.1f)),
            std::nextafter(std::nextafter(0.1f, 1.0f), 1.0f));
  EXPECT_EQ(productOf({0.25f}), 0.25f);
}

TEST_P(ProductKernelTest, NaNAndInfinityPassThrough) {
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

TEST_P(ProductKernelTest, TheOutputMayBeOneOfTheInputs) {
  for (int32_t n : {1, 2, 5, 8, 10}) {
    std::vector<std::vector<float>> inputs(n, std::vector<float>(19, 0.5f));
    for (size_t k = 0; k < 19; ++k) inputs[0][k] = 0.1f * static_cast<float>(k);
    std::vector<float> expected;
    for (size_t k = 0; k < 19; ++k) {
      std::vector<float> atK;
      for (const auto& input : inputs) atK.push_back(input[k]);
      expected.push_back(referenceProduct(atK));
    }
    std::vector<const float*> pointers;
    for (const auto& input : inputs) pointers.push_back(input.data());
    GetParam().write(inputs[0].data(), pointers.data(), n, 0, 19);
    for (size_t k = 0; k < 19; ++k) EXPECT_TRUE(sameBits(inputs[0][k], expected[k])) << n << " " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, ProductKernelTest, ::testing::ValuesIn(kernelsUnderTest()),
                         [](const auto& info) { return info.param.name; });

// A process call without an output buffer or with a negative start writes nothing, whatever N
// and on every path.
TEST(ProductRoutines, WriteNothingWithoutAnOutputOrWithANegativeStart) {
  for (const ProductKernelPath& path : productKernelPaths()) {
    if (!path.runnable) continue;
    for (int32_t n : {0, 1, 2, 4, 8, 9}) {
      SCOPED_TRACE(testing::Message() << path.name << " N=" << n);
      std::vector<float> input(40, 0.5f), output(40, std::bit_cast<float>(guardBits));
      const std::vector<const float*> inputs(static_cast<size_t>(n), input.data());
      ProductCall call;
      call.outputBuffer = output.data();
      call.inputCount = n;
      call.inputs = inputs.data();
      std::copy_n(inputs.begin(), std::min(n, ProductCall::inputsInPlaceCount), call.inputsInPlace);
      const ProductRoutine routine = path.loops->routineByInputCount[productLoopIndex(n)];
      routine(&call, nullptr, -1, 33);
      routine(&call, nullptr, -8, 2);
      EXPECT_TRUE(std::all_of(output.begin(), output.end(),
                              [](float x) { return std::bit_cast<uint32_t>(x) == guardBits; }));
      call.outputBuffer = nullptr;
      routine(&call, nullptr, 0, 33);  // nothing to write to: must not fault
    }
  }
}

// The table lists the paths fastest first, so the first runnable one is the fastest this CPU
// runs; whether the CPU runs each is the library's own reading and is only reported here.
TEST(ProductKernelChoice, WriteProductUsesTheFirstRunnablePath) {
  const auto paths = productKernelPaths();
  ASSERT_FALSE(paths.empty());
  const auto firstRunnable =
      std::find_if(paths.begin(), paths.end(), [](const ProductKernelPath& path) { return path.runnable; });
  ASSERT_NE(firstRunnable, paths.end()) << "no path runs here";
  EXPECT_EQ(&chosenProductKernelPath(), &*firstRunnable);
  EXPECT_EQ(std::memcmp(&chosenProductLoops, firstRunnable->loops, sizeof chosenProductLoops), 0)
      << "writeProduct runs the loops of another path than the chosen one";
  EXPECT_TRUE(paths.back().runnable) << "the last path must run anywhere, so that one always does";

  std::string runnable;
  for (const ProductKernelPath& path : paths)
    if (path.runnable) runnable += std::string(runnable.empty() ? "" : " ") + path.name;
  RecordProperty("runnable_paths", runnable);
  std::printf("runnable product kernel paths: %s; chosen: %s\n", runnable.c_str(),
              chosenProductKernelPath().name);
}

}  // namespace
