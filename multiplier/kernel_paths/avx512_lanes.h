// The product kernel's lanes on AVX-512: a pass of eight samples is one vector of eight
// doubles.
// Include it only in files compiled with -mavx512f.
#pragma once

// GCC 12's AVX-512 conversion intrinsics start from a deliberately undefined vector, which
// -Wmaybe-uninitialized reports wherever they are inlined; that value is never read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

struct Avx512Lanes {
  static constexpr int samplesPerPass = 8;
  using Doubles = __m512d;
  using Floats = __m256;

  static Doubles widen(const float* in) { return _mm512_cvtps_pd(_mm256_loadu_ps(in)); }
  static Doubles multiply(Doubles left, Doubles right) { return _mm512_mul_pd(left, right); }
  static Doubles broadcast(double value) { return _mm512_set1_pd(value); }
  static void narrowStore(float* out, Doubles wide) { _mm256_storeu_ps(out, _mm512_cvtpd_ps(wide)); }
  static Floats load(const float* in) { return _mm256_loadu_ps(in); }
  static void store(float* out, Floats pass) { _mm256_storeu_ps(out, pass); }
};
