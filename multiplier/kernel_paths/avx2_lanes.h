// The product kernel's lanes on AVX2: a pass of four samples is one vector of four doubles.
// Include it only in files compiled with -mavx2 (and without FMA, so nothing can fuse).
#pragma once

#include <immintrin.h>

struct Avx2Lanes {
  static constexpr int samplesPerPass = 4;
  // Four passes (sixteen samples) in flight in the general rule: enough to cover the latency
  // of its two multiplications per input; more gained nothing measurable.
  static constexpr int generalRulePasses = 4;
  // Two passes side by side at every N: on a Zen 3 core 10-19 % faster at N = 2 and 3, and
  // 2-7 % at N = 4 to 8. (Four side by side gained a few percent more at N = 2 and 3 only.)
  static constexpr int pairedPassesFrom = 2;
  // And from N = 4 on, the pairs skewed by one stage: 5-10 % faster again.
  static constexpr int skewedPassesFrom = 4;
  using Doubles = __m256d;
  using Floats = __m128;

  static Doubles widen(const float* in) { return _mm256_cvtps_pd(_mm_loadu_ps(in)); }
  static Doubles multiply(Doubles left, Doubles right) { return _mm256_mul_pd(left, right); }
  static Doubles broadcast(double value) { return _mm256_set1_pd(value); }
  static void narrowStore(float* out, Doubles wide) { _mm_storeu_ps(out, _mm256_cvtpd_ps(wide)); }
  static Floats load(const float* in) { return _mm_loadu_ps(in); }
  static void store(float* out, Floats pass) { _mm_storeu_ps(out, pass); }
};
