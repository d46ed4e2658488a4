// Every product kernel path this CPU runs, on fuzzed work: any input count (including none and
// more than eight), any slice of the buffers, any sample bits, and the output sharing its
// buffer with an input. The host script target reaches only the path the library chooses;
// this one holds each path to the same oracle: every written sample equals the
// double-precision reference product of the inputs as they were before the call (NaNs as
// NaNs, a single input bit for bit), and nothing outside [start, start + count) changes,
// guard zones and input buffers included.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include "host_kit/guard_values.h"
#include "multiplier/product_kernel_paths.h"
#include "multiplier_profile/models/reference_product.h"

namespace {

constexpr int32_t guardSamples = 16;
// Marks samples nothing may write; no input is filled with it.
constexpr uint32_t guardBits = unwrittenSampleBits;

// Stops the run with a message; libFuzzer keeps the input that led here.
void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "kernel_paths_fuzzer: %s\n", what);
  std::abort();
}

float interestingSample(std::minstd_rand& random) {
  static const float palette[] = {0.0f, -0.0f, 0.5f, 0.1f, 0.2f, 0.3f, 1.0f, -1.0f, 10.0f, 1e-3f,
                                  std::numeric_limits<float>::quiet_NaN(),
                                  std::bit_cast<float>(0x7f800123u),  // signalling NaN
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::denorm_min(),
                                  std::numeric_limits<float>::min(),
                                  std::numeric_limits<float>::max(),
                                  -std::numeric_limits<float>::max()};
  const uint32_t pick = static_cast<uint32_t>(random());
  if (pick % 4 == 0) return palette[(pick / 4) % std::size(palette)];
  return std::uniform_real_distribution<float>(-4.0f, 4.0f)(random);
}

// One value for the whole buffer, values from the palette or a generator, or raw bits.
void fillBuffer(FuzzedDataProvider& input, std::vector<float>& buffer) {
  std::minstd_rand random(input.ConsumeIntegral<uint32_t>());
  switch (input.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: std::fill(buffer.begin(), buffer.end(), interestingSample(random)); break;
    case 1: for (float& sample : buffer) sample = interestingSample(random); break;
    default:
      for (float& sample : buffer) {
        const uint32_t bits = input.ConsumeIntegral<uint32_t>();
        sample = std::bit_cast<float>(bits == guardBits ? 0u : bits);
      }
      break;
  }
}

bool sameSamples(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider script(data, size);
  const int32_t inputCount = script.ConsumeIntegralInRange<int32_t>(-2, 20);
  const int32_t samples = script.ConsumeIntegralInRange<int32_t>(1, 300);
  const int32_t start = script.ConsumeIntegralInRange<int32_t>(0, samples);
  const int32_t count = script.ConsumeBool() ? script.ConsumeIntegralInRange<int32_t>(0, samples - start)
                                             : script.ConsumeIntegralInRange<int32_t>(-3, 0);
  const int32_t inputs = std::max(inputCount, 0);
  // Which input, if any, is the output's own buffer.
  const int32_t sharedInput = inputs > 0 && script.ConsumeBool() ? script.ConsumeIntegralInRange<int32_t>(0, inputs - 1) : -1;

  // Every buffer has guard zones; an input's guards hold guard bits too, so a read outside the
  // slice cannot pass for a sample.
  const size_t stored = static_cast<size_t>(samples + 2 * guardSamples);
  std::vector<std::vector<float>> original(static_cast<size_t>(inputs), std::vector<float>(stored, std::bit_cast<float>(guardBits)));
  for (auto& input : original) {
    std::vector<float> block(static_cast<size_t>(samples));
    fillBuffer(script, block);
    std::copy(block.begin(), block.end(), input.begin() + guardSamples);
  }

  for (const ProductKernelPath& path : productKernelPaths()) {
    if (!path.runnable) continue;
    std::vector<std::vector<float>> buffers = original;
    std::vector<float> output(stored, std::bit_cast<float>(guardBits));
    std::vector<float>& written = sharedInput >= 0 ? buffers[static_cast<size_t>(sharedInput)] : output;
    const std::vector<float> before = written;
    std::vector<const float*> pointers;
    for (const auto& buffer : buffers) pointers.push_back(buffer.data() + guardSamples);

    writeProductWith(*path.loops, written.data() + guardSamples, pointers.data(), inputCount, start, count);

    for (int32_t j = 0; j < inputs; ++j)
      if (j != sharedInput) require(sameSamples(buffers[static_cast<size_t>(j)], original[static_cast<size_t>(j)]), "a path wrote into an input");
    std::vector<float> values(static_cast<size_t>(inputs));
    for (size_t at = 0; at < stored; ++at) {
      const int32_t k = static_cast<int32_t>(at) - guardSamples;
      const uint32_t bits = std::bit_cast<uint32_t>(written[at]);
      if (count <= 0 || k < start || k >= start + count) {
        require(bits == std::bit_cast<uint32_t>(before[at]), "a path wrote outside [start, start + count)");
        continue;
      }
      for (size_t j = 0; j < values.size(); ++j) values[j] = original[j][at];
      const float expected = referenceProduct(values);
      const bool bothNaN = inputs != 1 && std::isnan(expected) && std::isnan(written[at]);
      require(bothNaN || bits == std::bit_cast<uint32_t>(expected), "a path's sample differs from the reference product");
    }
  }
  return 0;
}
