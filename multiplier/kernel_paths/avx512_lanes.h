// The product kernel's lanes on AVX-512: a pass of eight samples is one vector of eight
// doubles.
// Include it only in files compiled with -mavx512f.
#pragma once

#include <cstdint>

// GCC 12's AVX-512 conversion intrinsics start from a deliberately undefined vector, which
// -Wmaybe-uninitialized reports wherever they are inlined; that value is never read. (Clang
// has no such warning, and would warn of the unknown name.)
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop

struct Avx512Lanes {
  static constexpr int samplesPerPass = 8;
  // Passes in flight in the general rule, to cover the latency of its two multiplications per
  // input. On 64-bit x86 eight (64 samples): on an AVX-512 EPYC 12-16 % faster than four at
  // N = 9 to 16. 32-bit x86 has eight vector registers, which four running values beside the
  // constants and a widened input just fit.
#if defined(__i386__)
  static constexpr int generalRulePasses = 4;
#else
  static constexpr int generalRulePasses = 8;
#endif
  // From N = 4 on, two passes side by side and skewed by one stage, as on AVX2: on an AVX-512
  // EPYC that took N = 7 and 8 at block 1024 from 1.05 and 1.08 of floor (b) to 1.00 and 1.02.
  // At N = 2 and 3 the pair gained a few percent at block 64 and lost as much at block 1024.
  static constexpr int pairedPassesFrom = 4;
  static constexpr int skewedPassesFrom = 4;
  using Doubles = __m512d;
  using Floats = __m256;

  static Doubles widen(const float* in) { return _mm512_cvtps_pd(_mm256_loadu_ps(in)); }
  static Doubles multiply(Doubles left, Doubles right) { return _mm512_mul_pd(left, right); }
  static Doubles broadcast(double value) { return _mm512_set1_pd(value); }
  static void narrowStore(float* out, Doubles wide) { _mm256_storeu_ps(out, _mm512_cvtpd_ps(wide)); }
  // A partial pass of the first `samples` (1 to 7) samples, for what is left after the whole
  // passes: one masked pass instead of up to seven scalar ones. Masked-off lanes are neither
  // read (a load past the buffer cannot fault) nor written; they compute on zeros.
  static __mmask16 firstLanes(int32_t samples) { return static_cast<__mmask16>((1u << samples) - 1u); }
  static Doubles widenFirst(const float* in, int32_t samples) {
    return _mm512_cvtps_pd(_mm512_castps512_ps256(_mm512_maskz_loadu_ps(firstLanes(samples), in)));
  }
  static void narrowStoreFirst(float* out, Doubles wide, int32_t samples) {
    _mm512_mask_storeu_ps(out, firstLanes(samples), _mm512_castps256_ps512(_mm512_cvtpd_ps(wide)));
  }
  static Floats load(const float* in) { return _mm256_loadu_ps(in); }
  static void store(float* out, Floats pass) { _mm256_storeu_ps(out, pass); }
};
