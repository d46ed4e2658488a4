// The floors over one instruction set's lanes: the same widening and narrowing the kernel does
// on it, (a) without the multiplications, (b) with one multiplication per input, each widened
// input times the scale, none waiting on another. (b) is all the work of the job that no
// regrouping can remove, without the latency of a chain of multiplications. Include it only in
// a file compiled for that instruction set, after its lanes.
#pragma once

#include <cstdint>

namespace conversion_floor {

// Makes the compiler produce `value` in registers and forget what it holds, without spending
// an instruction on it. Without this the compiler drops the unused widenings and folds the
// last widening and the narrowing into a plain copy.
template <class Doubles>
__attribute__((always_inline)) inline void makeOpaque(Doubles& value) {
  if constexpr (requires { value.low; }) {
    asm volatile("" : "+x"(value.low), "+x"(value.high));
  } else {
    asm volatile("" : "+x"(value));
  }
}

enum class Multiplies { None, OnePerInput };

template <class Lanes, int inputCount, Multiplies multiplies>
void widenEveryInputNarrowOne(float* output, const float* const* inputs, int32_t count) {
  constexpr int32_t pass = Lanes::samplesPerPass;
  // One running pointer per input, as the kernel keeps, and the input loop unrolled, as the
  // compiler unrolls the kernel's (the empty statements would otherwise stop it).
  const float* in[inputCount];
  for (int j = 0; j < inputCount; ++j) in[j] = inputs[j];
  const typename Lanes::Doubles scale = Lanes::broadcast(1000.0);
  int32_t k = 0;
  for (; count - k >= pass; k += pass) {
    typename Lanes::Doubles wide;
#pragma GCC unroll 16
    for (int j = 0; j < inputCount; ++j) {
      wide = Lanes::widen(in[j] + k);
      if constexpr (multiplies == Multiplies::OnePerInput) wide = Lanes::multiply(wide, scale);
      makeOpaque(wide);
    }
    Lanes::narrowStore(output + k, wide);
  }
  for (; k < count; ++k) {
    double wide = in[inputCount - 1][k];
    asm volatile("" : "+x"(wide));
    output[k] = static_cast<float>(wide);
  }
}

template <class Lanes, Multiplies multiplies>
void widenEveryInputNarrowOne(float* output, const float* const* inputs, int32_t inputCount,
                              int32_t count) {
  switch (inputCount) {
    case 1: return widenEveryInputNarrowOne<Lanes, 1, multiplies>(output, inputs, count);
    case 2: return widenEveryInputNarrowOne<Lanes, 2, multiplies>(output, inputs, count);
    case 3: return widenEveryInputNarrowOne<Lanes, 3, multiplies>(output, inputs, count);
    case 4: return widenEveryInputNarrowOne<Lanes, 4, multiplies>(output, inputs, count);
    case 5: return widenEveryInputNarrowOne<Lanes, 5, multiplies>(output, inputs, count);
    case 6: return widenEveryInputNarrowOne<Lanes, 6, multiplies>(output, inputs, count);
    case 7: return widenEveryInputNarrowOne<Lanes, 7, multiplies>(output, inputs, count);
    case 8: return widenEveryInputNarrowOne<Lanes, 8, multiplies>(output, inputs, count);
    case 9: return widenEveryInputNarrowOne<Lanes, 9, multiplies>(output, inputs, count);
    case 12: return widenEveryInputNarrowOne<Lanes, 12, multiplies>(output, inputs, count);
    case 16: return widenEveryInputNarrowOne<Lanes, 16, multiplies>(output, inputs, count);
    default: return;
  }
}

}  // namespace conversion_floor
