// Reading values from a fuzz input: integers with the edges first, samples from a palette of
// special values or a generator, and whole buffers of them.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include "host_kit/guard_values.h"

// Marks samples nothing may write; no input buffer is filled with it.
inline constexpr uint32_t guardBits = unwrittenSampleBits;

// Values a host may plausibly or implausibly send, with the edges first.
template <typename Int>
Int interesting(FuzzedDataProvider& script) {
  static constexpr int64_t edges[] = {0, 1, 2, 3, 4, 5, 8, 9, 17, -1, -2, 255, 256, 1023, 1024,
                                      65535, 65536, 65537, INT32_MAX, INT32_MIN, INT32_MAX - 1,
                                      int64_t{1} << 40, INT64_MAX, INT64_MIN};
  if (script.ConsumeBool()) {
    const int64_t edge = edges[script.ConsumeIntegralInRange<size_t>(0, std::size(edges) - 1)];
    if (edge >= std::numeric_limits<Int>::min() && edge <= std::numeric_limits<Int>::max())
      return static_cast<Int>(edge);
  }
  return script.ConsumeIntegral<Int>();
}

inline float interestingSample(std::minstd_rand& random) {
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

inline void fillBuffer(FuzzedDataProvider& script, std::vector<float>& buffer) {
  std::minstd_rand random(script.ConsumeIntegral<uint32_t>());
  switch (script.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: std::fill(buffer.begin(), buffer.end(), interestingSample(random)); break;
    case 1: for (float& sample : buffer) sample = interestingSample(random); break;
    default:
      for (float& sample : buffer) {
        const uint32_t bits = script.ConsumeIntegral<uint32_t>();
        sample = std::bit_cast<float>(bits == guardBits ? 0u : bits);
      }
      break;
  }
}
