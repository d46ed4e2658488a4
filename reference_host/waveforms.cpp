#include "reference_host/waveforms.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
// The phase of a sample in cycles, in [0, 1).
double phaseOf(int64_t sample, double cyclesPerSample) {
  const double cycles = static_cast<double>(sample) * cyclesPerSample;
  return cycles - std::floor(cycles);
}
}  // namespace

void PeriodicWave::render(int64_t sinceStart, int32_t count, float* out) {
  for (int32_t i = 0; i < count; ++i) {
    const double phase = phaseOf(sinceStart + i, cyclesPerSample);
    const double level = shape == Shape::Sine ? std::sin(2.0 * std::numbers::pi * phase) : phase < 0.5 ? 1.0 : -1.0;
    out[i] = static_cast<float>(amplitude * level);
  }
}

void WhiteNoise::render(int64_t, int32_t count, float* out) {
  constexpr double fullRange = 4294967296.0;  // 2^32, one past the generator's largest output
  for (int32_t i = 0; i < count; ++i)
    out[i] = static_cast<float>(amplitude * (2.0 * (static_cast<double>(generator()) / fullRange) - 1.0));
}

void ConstantLevel::render(int64_t, int32_t count, float* out) { std::fill_n(out, count, value); }
