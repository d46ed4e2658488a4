// The conversion floor over one instruction set's lanes, the same widening and narrowing the
// kernel does on it, without the multiplications. Include it only in a file compiled for that
// instruction set, after its lanes.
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

template <class Lanes, int inputCount>
void widenEveryInputNarrowOne(float* output, const float* const* inputs, int32_t count) {
  constexpr int32_t pass = Lanes::samplesPerPass;
  // One running pointer per input, as the kernel keeps, and the input loop unrolled, as the
  // compiler unrolls the kernel's (the empty statements would otherwise stop it).
  const float* in[inputCount];
  for (int j = 0; j < inputCount; ++j) in[j] = inputs[j];
  int32_t k = 0;
  for (; count - k >= pass; k += pass) {
    typename Lanes::Doubles wide;
#pragma GCC unroll 16
    for (int j = 0; j < inputCount; ++j) {
      wide = Lanes::widen(in[j] + k);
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

template <class Lanes>
void widenEveryInputNarrowOne(float* output, const float* const* inputs, int32_t inputCount,
                              int32_t count) {
  switch (inputCount) {
    case 1: return widenEveryInputNarrowOne<Lanes, 1>(output, inputs, count);
    case 2: return widenEveryInputNarrowOne<Lanes, 2>(output, inputs, count);
    case 3: return widenEveryInputNarrowOne<Lanes, 3>(output, inputs, count);
    case 4: return widenEveryInputNarrowOne<Lanes, 4>(output, inputs, count);
    case 5: return widenEveryInputNarrowOne<Lanes, 5>(output, inputs, count);
    case 6: return widenEveryInputNarrowOne<Lanes, 6>(output, inputs, count);
    case 7: return widenEveryInputNarrowOne<Lanes, 7>(output, inputs, count);
    case 8: return widenEveryInputNarrowOne<Lanes, 8>(output, inputs, count);
    case 9: return widenEveryInputNarrowOne<Lanes, 9>(output, inputs, count);
    case 16: return widenEveryInputNarrowOne<Lanes, 16>(output, inputs, count);
    default: return;
  }
}

}  // namespace conversion_floor
