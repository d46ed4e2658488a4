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

// sin and cos on [0, pi/4] by their Taylor series, whose first omitted terms stay below
// 2e-17: only additions and multiplications, so every build (and every C library) computes the
// same bits, where std::sin differs between C libraries in the last place.
double sinNear0(double x) {
  const double x2 = x * x;
  const double terms[] = {-1.0 / 6.0, 1.0 / 120.0, -1.0 / 5040.0, 1.0 / 362880.0, -1.0 / 39916800.0,
                          1.0 / 6227020800.0, -1.0 / 1307674368000.0};
  double poly = terms[6];
  for (int i = 5; i >= 0; --i) poly = poly * x2 + terms[i];
  return x + x * x2 * poly;
}

double cosNear0(double x) {
  const double x2 = x * x;
  const double terms[] = {-1.0 / 2.0, 1.0 / 24.0, -1.0 / 720.0, 1.0 / 40320.0, -1.0 / 3628800.0,
                          1.0 / 479001600.0, -1.0 / 87178291200.0, 1.0 / 20922789888000.0};
  double poly = terms[7];
  for (int i = 6; i >= 0; --i) poly = poly * x2 + terms[i];
  return 1.0 + x2 * poly;
}

// sin(2 pi phase) for a phase in [0, 1): the quadrant exactly, then a quarter cycle folded to
// [0, pi/4].
double sineOfPhase(double phase) {
  constexpr double quarterCycle = std::numbers::pi / 2.0;
  const double quarters = phase * 4.0;  // exact
  const double quadrant = std::floor(quarters);
  const double within = quarters - quadrant;  // exact, in [0, 1)
  const bool folded = within > 0.5;
  const double angle = (folded ? 1.0 - within : within) * quarterCycle;
  const double sine = folded ? cosNear0(angle) : sinNear0(angle);    // sin(within * pi/2)
  const double cosine = folded ? sinNear0(angle) : cosNear0(angle);  // cos(within * pi/2)
  switch (static_cast<int>(quadrant)) {
    case 0: return sine;
    case 1: return cosine;
    case 2: return -sine;
    default: return -cosine;
  }
}
}  // namespace

void PeriodicWave::render(int64_t sinceStart, int32_t count, float* out) {
  for (int32_t i = 0; i < count; ++i) {
    const double phase = phaseOf(sinceStart + i, cyclesPerSample);
    const double level = shape == Shape::Sine ? sineOfPhase(phase) : phase < 0.5 ? 1.0 : -1.0;
    out[i] = static_cast<float>(amplitude * level);
  }
}

void WhiteNoise::render(int64_t, int32_t count, float* out) {
  constexpr double fullRange = 4294967296.0;  // 2^32, one past the generator's largest output
  for (int32_t i = 0; i < count; ++i)
    out[i] = static_cast<float>(amplitude * (2.0 * (static_cast<double>(generator()) / fullRange) - 1.0));
}

void ConstantLevel::render(int64_t, int32_t count, float* out) { std::fill_n(out, count, value); }
