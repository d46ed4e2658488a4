// The product kernel's lanes on SSE2, which every 32-bit Windows machine has: a pass of four
// samples is two pairs of doubles.
// Include it only in files compiled with -msse2.
#pragma once

#include <emmintrin.h>

struct Sse2Lanes {
  static constexpr int samplesPerPass = 4;
  // Two passes (eight samples) in flight in the general rule: four registers of running
  // values beside the constants still fit the eight of 32-bit x86, and the conversions, not the
  // latency, bound this path.
  static constexpr int generalRulePasses = 2;
  // One pass at a time, skewed by one stage from N = 4 on: 5-10 % faster on 64-bit x86 (at
  // three inputs it lost). 32-bit loops are never skewed.
  static constexpr int skewedPassesFrom = 4;
  struct Doubles { __m128d low, high; };
  using Floats = __m128;

  // Two 64-bit loads that the conversions take straight from memory, instead of one load and
  // a shuffle.
  static __m128d widenPair(const float* in) {
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in))));
  }
  static Doubles widen(const float* in) { return {widenPair(in), widenPair(in + 2)}; }
  static Doubles multiply(Doubles left, Doubles right) {
    return {_mm_mul_pd(left.low, right.low), _mm_mul_pd(left.high, right.high)};
  }
  static Doubles broadcast(double value) { return {_mm_set1_pd(value), _mm_set1_pd(value)}; }
  static void narrowStore(float* out, Doubles wide) {
    _mm_storeu_ps(out, _mm_movelh_ps(_mm_cvtpd_ps(wide.low), _mm_cvtpd_ps(wide.high)));
  }
  static Floats load(const float* in) { return _mm_loadu_ps(in); }
  static void store(float* out, Floats pass) { _mm_storeu_ps(out, pass); }
};
