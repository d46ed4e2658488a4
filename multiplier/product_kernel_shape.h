// The shape every product kernel path shares, written once over a "lanes" type that says how
// one pass of samples is widened, multiplied and narrowed on a given instruction set:
//
//   struct Lanes {
//     static constexpr int samplesPerPass;         // samples one pass handles
//     using Doubles;                               // one pass of products in double precision
//     using Floats;                                // one pass of samples in single precision
//     static Doubles widen(const float*);          // samplesPerPass floats, exactly widened
//     static Doubles multiply(Doubles, Doubles);   // lane by lane, first operand on the left
//     static Doubles broadcast(double);
//     static void narrowStore(float*, Doubles);    // one rounding to single, at the store
//     static Floats load(const float*);            // bit-exact copies, for a single input
//     static void store(float*, Floats);
//     static constexpr int generalRulePasses;      // passes in flight for N <= 0, N >= 9
//     // Optional: from which N on two passes of a fixed-count loop go side by side.
//     static constexpr int pairedPassesFrom;
//     // Optional: from which N on a fixed-count loop overlaps each pass with the next.
//     static constexpr int skewedPassesFrom;
//     // Optional, where a pass can be cut short (masked lanes): the first `samples` only.
//     static Doubles widenFirst(const float*, int32_t samples);
//     static void narrowStoreFirst(float*, Doubles, int32_t samples);
//   };
//
// Each path's file includes this header with its own instruction-set flags and publishes the
// table of loops for its lanes. Everything here is a template over Lanes, so no function
// compiled for one instruction set can stand in for another's at link time.
//
// The order of the multiplications is the same on every path, so every path writes the same
// bits: in_0 · in_1 · … · in_(N-1) in double precision, then · 10^(N-1), then one rounding.
#pragma once

#include <cstdint>

#include "multiplier/product_kernel_paths.h"

namespace product_kernel_shape {

template <class Lanes>
concept HasPartialPass = requires(const float* in, float* out, typename Lanes::Doubles wide) {
  Lanes::widenFirst(in, int32_t{1});
  Lanes::narrowStoreFirst(out, wide, int32_t{1});
};

// 10^(inputCount-1), exact in single precision for every count up to 8. constexpr rather than
// consteval, which clang 14 (the fuzz build) rejects inside these templates; the constexpr
// variable it initialises still makes it a compile-time constant.
constexpr float scaleFor(int inputCount) {
  float scale = 1.0f;
  for (int j = 1; j < inputCount; ++j) scale *= 10.0f;
  return scale;
}

// A masked pass costs about what four samples one at a time cost (its wide conversions and
// multiplications each take a whole vector unit), so fewer than four remaining samples are
// taken one at a time.
constexpr int32_t minimumPartialPass = 4;

// The loops for calls of fewer than fewestSamplesInPasses samples: one sample at a time.
// Templates over Lanes too, although they use none: each path's file is compiled for its own
// instruction set, and a function all of them shared would be one copy at link time, maybe the
// one compiled for AVX-512, in the table of a path chosen because the CPU has no AVX.
template <class Lanes, int inputCount>
PRODUCT_LOOP_CONVENTION void productOfFixedCountOneAtATime(float* output, const float* const* inputs,
                                                                                     int32_t /*inputCount*/, int32_t start,
                                                                                     int32_t count) noexcept {
  constexpr double scale = scaleFor(inputCount);
  for (int32_t k = start; k < start + count; ++k) {
    double product = inputs[0][k];
#pragma GCC unroll 8
    for (int j = 1; j < inputCount; ++j) product *= inputs[j][k];
    output[k] = static_cast<float>(product * scale);
  }
}

template <class Lanes>
__attribute__((noinline)) PRODUCT_LOOP_CONVENTION void productOfAnyCountOneAtATime(float* output, const float* const* inputs,
                                                                                   int32_t inputCount, int32_t start,
                                                                                   int32_t count) noexcept {
  constexpr double tenth = 0.1f;
  for (int32_t k = start; k < start + count; ++k) {
    // 1.0 · in_0 is in_0 exactly (a widened float is never subnormal in double precision), so
    // the chain starts at in_0 · 10, one multiplication shorter.
    double running = 1.0;
    int32_t j = 0;
    if (inputCount > 0) running = static_cast<double>(inputs[j++][k]) * 10.0;
    // Unrolled, so that the inputs' loop control does not cost a call of one sample as much as
    // its multiplications.
#pragma GCC unroll 4
    for (; j < inputCount; ++j) running = running * inputs[j][k] * 10.0;
    output[k] = static_cast<float>(running * tenth);
  }
}

// 32-bit x86 leaves six registers to a loop that uses vectors: a function that uses vectors
// and keeps anything in a stack slot of its own gets a stack realigned to the vector size from
// GCC, with EBP held for the frame and the realignment paid on every call, even when the slots
// hold four-byte values. So the loops are written to need no slot at all: the index counts up to
// zero, with every pointer placed at the end of the whole passes, so that it is also the
// loop's test. Up to three input pointers stay in registers beside the index and the output;
// with more, only the first stays, and each of the others is read from the caller's table every
// pass into the register left: one load each, as a spilled copy would cost. (Keeping a second
// one runs the allocator out of registers, and the spill it makes brings the realignment back.)
// Loops built without realignment (PRODUCT_LOOPS_WITHOUT_FRAME, see multiplier/CMakeLists.txt)
// have EBP as a seventh register: up to five input pointers stay, and with more, three.
#if defined(__i386__) && defined(PRODUCT_LOOPS_WITHOUT_FRAME)
constexpr int inputPointersInRegisters(int inputCount) { return inputCount <= 5 ? inputCount : 3; }
#elif defined(__i386__)
constexpr int inputPointersInRegisters(int inputCount) { return inputCount <= 3 ? inputCount : 1; }
#else
constexpr int inputPointersInRegisters(int inputCount) { return inputCount; }
#endif

// Where a pass's chain of conversions and multiplications is longer than the out-of-order core
// covers with the passes after it, the loop below carries two passes at a time, step by step
// side by side: each sample still sees its own multiplications in the same order. Lanes that
// gain from it say from which N on (pairedPassesFrom); on the SSE2 and portable lanes the extra registers
// it takes cost more than it gains (10-30 % slower). On 32-bit x86 two passes of many inputs
// outgrow the eight vector registers; held in them by force, the pair was slower at N = 5 and
// no steadier than one pass above, so 32-bit loops carry one.
template <class Lanes>
constexpr int passesSideBySide([[maybe_unused]] int inputCount) {
#if defined(__i386__)
  return 1;
#else
  if constexpr (requires { Lanes::pairedPassesFrom; }) return inputCount >= Lanes::pairedPassesFrom ? 2 : 1;
  return 1;
#endif
}

// Where even side by side the chain is longer than the core covers, the loop below skews the
// passes by one stage: each turn multiplies the next passes' first inputs and finishes the
// current ones with the rest, so the two halves of the chain run in the same turn, and a
// turn's longest chain is about half a pass's. Each sample still sees its own multiplications
// in the same order. On a Zen 3 core it gained 5-10 % at N = 4 to 8 on AVX2 and SSE2 (two
// and three inputs gained nothing steady, and SSE2 lost at three). On 32-bit x86 the skewed
// AVX2 loops were 5-10 % slower: the carried product takes one of the eight vector registers.
template <class Lanes>
constexpr bool passesSkewed([[maybe_unused]] int inputCount) {
#if defined(__i386__)
  return false;
#else
  if constexpr (requires { Lanes::skewedPassesFrom; }) return inputCount >= Lanes::skewedPassesFrom;
  return false;
#endif
}

// How many inputs the first stage of a skewed pass takes: the rest, the scale and the store
// make the second. Of the splits measured (N/2, N/2 + 1, N/2 + 2, N/2 + 3 and all of them), a
// first stage two inputs longer than half was the fastest at every N from 4 to 8.
constexpr int inputsOfFirstStage(int inputCount) {
  return inputCount / 2 + 2 < inputCount ? inputCount / 2 + 2 : inputCount;
}

// Inputs from `first` up to `last` (not included) of `carried` passes side by side, from
// sample k on; input 0 starts the product. input(j) is input j's pointer, at the same origin
// as k.
template <class Lanes, int first, int last, int carried, class InputPointer>
__attribute__((always_inline)) inline void multiplyInputs(typename Lanes::Doubles (&product)[carried],
                                                          InputPointer input, int32_t k) noexcept {
  constexpr int32_t pass = Lanes::samplesPerPass;
  if constexpr (first == 0) {
#pragma GCC unroll 8
    for (int c = 0; c < carried; ++c) product[c] = Lanes::widen(input(0) + k + c * pass);
  }
  // Unrolled whatever N: at -O2 the compiler would keep a loop over the inputs from N = 5 on,
  // with its pointers on the stack, and lose about two thirds of the speed.
#pragma GCC unroll 8
  for (int j = first == 0 ? 1 : first; j < last; ++j)
#pragma GCC unroll 8
    for (int c = 0; c < carried; ++c) product[c] = Lanes::multiply(product[c], Lanes::widen(input(j) + k + c * pass));
}

template <class Lanes, int inputCount, int carried>
__attribute__((always_inline)) inline void scaleAndStore(float* out, typename Lanes::Doubles (&product)[carried],
                                                         int32_t k) noexcept {
  constexpr int32_t pass = Lanes::samplesPerPass;
#pragma GCC unroll 8
  for (int c = 0; c < carried; ++c)
    Lanes::narrowStore(out + k + c * pass, Lanes::multiply(product[c], Lanes::broadcast(scaleFor(inputCount))));
}

// `carried` whole passes of N = inputCount from sample k on, side by side; out is the
// output's pointer, at the same origin as k. Every input of the passes is read before their
// outputs are written, so the output may share a buffer with an input.
template <class Lanes, int inputCount, int carried, class InputPointer>
__attribute__((always_inline)) inline void productsOfPasses(float* out, InputPointer input, int32_t k) noexcept {
  typename Lanes::Doubles product[carried];
  multiplyInputs<Lanes, 0, inputCount, carried>(product, input, k);
  scaleAndStore<Lanes, inputCount, carried>(out, product, k);
}

// The passes from k up to zero, `carried` at a time and skewed by one stage. A turn reads the
// next passes' first inputs before it writes the current passes' outputs; those are other
// samples, so the output may still share a buffer with an input.
template <class Lanes, int inputCount, int carried, class InputPointer>
__attribute__((always_inline)) inline void skewedProductsOfPasses(float* out, InputPointer input, int32_t k) noexcept {
  constexpr int32_t step = carried * Lanes::samplesPerPass;
  constexpr int split = inputsOfFirstStage(inputCount);
  if (k == 0) return;
  typename Lanes::Doubles current[carried];
  multiplyInputs<Lanes, 0, split, carried>(current, input, k);
  for (; k != -step; k += step) {
    typename Lanes::Doubles next[carried];
    multiplyInputs<Lanes, 0, split, carried>(next, input, k + step);
    multiplyInputs<Lanes, split, inputCount, carried>(current, input, k);
    scaleAndStore<Lanes, inputCount, carried>(out, current, k);
#pragma GCC unroll 8
    for (int c = 0; c < carried; ++c) current[c] = next[c];
  }
  multiplyInputs<Lanes, split, inputCount, carried>(current, input, k);
  scaleAndStore<Lanes, inputCount, carried>(out, current, k);
}

// One loop per N from 2 to 8, whole passes while they fit, then one partial pass where the
// lanes can mask and at least four samples remain, else one sample at a time.
template <class Lanes, int inputCount>
PRODUCT_LOOP_CONVENTION void productOfFixedCountInPasses(float* output, const float* const* inputs,
                                                                                               int32_t /*inputCount*/, int32_t start,
                                                                                               int32_t count) noexcept {
  constexpr double scale = scaleFor(inputCount);
  constexpr int32_t pass = Lanes::samplesPerPass;
  static_assert((pass & (pass - 1)) == 0);
  constexpr int keptCount = inputPointersInRegisters(inputCount);
  constexpr int sideBySide = passesSideBySide<Lanes>(inputCount);
  static_assert(sideBySide == 1 || sideBySide == 2);
  // Everything is addressed from the end of the whole passes.
  const int32_t end = start + (count & -pass);
  float* const out = output + end;
  const float* kept[keptCount];
#pragma GCC unroll 8
  for (int j = 0; j < keptCount; ++j) kept[j] = inputs[j] + end;
  // The empty asm makes the compiler read the caller's table again after each refresh, instead
  // of hoisting its pointers out of the loop into stack slots.
  const float* const* table = inputs;
  auto input = [&](int j) -> const float* { return j < keptCount ? kept[j] : table[j] + end; };
  auto refresh = [&] {
    if constexpr (keptCount < inputCount) asm("" : "+r"(table));
  };

  int32_t k = -(count & -pass);
  // A pass the pairs leave over goes first, so that the loop's index still counts up to zero.
  if constexpr (sideBySide > 1) {
    if ((count & -pass) & pass) {
      refresh();
      productsOfPasses<Lanes, inputCount, 1>(out, input, k);
      k += pass;
    }
  }
  if constexpr (passesSkewed<Lanes>(inputCount)) {
    // Only where every input pointer stays in a register: the skewed turns never refresh them.
    static_assert(keptCount == inputCount);
    skewedProductsOfPasses<Lanes, inputCount, sideBySide>(out, input, k);
  } else {
    for (; k != 0; k += sideBySide * pass) {
      refresh();
      productsOfPasses<Lanes, inputCount, sideBySide>(out, input, k);
    }
  }
  const int32_t rest = count & (pass - 1);
  if constexpr (HasPartialPass<Lanes>) {
    if (rest >= minimumPartialPass) {
      refresh();
      typename Lanes::Doubles product = Lanes::widenFirst(input(0), rest);
#pragma GCC unroll 8
      for (int j = 1; j < inputCount; ++j) product = Lanes::multiply(product, Lanes::widenFirst(input(j), rest));
      Lanes::narrowStoreFirst(out, Lanes::multiply(product, Lanes::broadcast(scale)), rest);
      return;
    }
  }
  for (int32_t k = 0; k < rest; ++k) {
    refresh();
    double product = input(0)[k];
#pragma GCC unroll 8
    for (int j = 1; j < inputCount; ++j) product *= input(j)[k];
    out[k] = static_cast<float>(product * scale);
  }
}

// A single input is passed through bit for bit (a float -> double -> float round trip would
// quieten signalling NaNs).
template <class Lanes>
PRODUCT_LOOP_CONVENTION void copyOfSingleInput(float* output, const float* const* inputs, int32_t /*inputCount*/,
                       int32_t start, int32_t count) noexcept {
  constexpr int32_t pass = Lanes::samplesPerPass;
  const float* in = inputs[0] + start;
  float* out = output + start;
  int32_t k = 0;
  for (; count - k >= pass; k += pass) Lanes::store(out + k, Lanes::load(in + k));
  for (; k < count; ++k) out[k] = in[k];
}

// `group` passes of the general rule from sample k on, their running values side by side.
// Every input of the passes is read before their outputs are written, so the output may share
// a buffer with an input.
template <class Lanes, int group>
__attribute__((always_inline)) inline void generalRuleOfPasses(float* out, const float* const* inputs, int32_t inputCount,
                                                               int32_t start, int32_t k) noexcept {
  using Doubles = typename Lanes::Doubles;
  constexpr int32_t pass = Lanes::samplesPerPass;
  const Doubles ten = Lanes::broadcast(10.0);
  Doubles running[group];
#pragma GCC unroll 8
  for (int c = 0; c < group; ++c) running[c] = Lanes::broadcast(1.0);
  for (int32_t j = 0; j < inputCount; ++j) {
    const float* in = inputs[j] + start + k;
#pragma GCC unroll 8
    for (int c = 0; c < group; ++c)
      running[c] = Lanes::multiply(Lanes::multiply(running[c], Lanes::widen(in + c * pass)), ten);
  }
#pragma GCC unroll 8
  for (int c = 0; c < group; ++c)
    Lanes::narrowStore(out + k + c * pass, Lanes::multiply(running[c], Lanes::broadcast(double{0.1f})));
}

// Any other count, including none: every input contributes in_j · 10, and one final
// multiplication by the single-precision 0.1 takes the extra factor of ten back out. Each
// sample's running value sees exactly that order, so the bits match a loop that takes one
// sample at a time. Across samples the running values are independent, so a pass carries
// Lanes::generalRulePasses vectors of them: one vector alone would wait on the latency of its
// two multiplications per input, several in flight keep the multipliers busy.
template <class Lanes>
__attribute__((noinline)) PRODUCT_LOOP_CONVENTION void productOfAnyCountInPasses(float* output, const float* const* inputs,
                                                         int32_t inputCount, int32_t start,
                                                         int32_t count) noexcept {
  using Doubles = typename Lanes::Doubles;
  constexpr int chains = Lanes::generalRulePasses;
  constexpr int32_t pass = Lanes::samplesPerPass;
  constexpr double tenth = 0.1f;
  const Doubles one = Lanes::broadcast(1.0);
  const Doubles ten = Lanes::broadcast(10.0);
  const Doubles tenthLanes = Lanes::broadcast(tenth);
  float* out = output + start;

  int32_t k = 0;
  for (; count - k >= chains * pass; k += chains * pass)
    generalRuleOfPasses<Lanes, chains>(out, inputs, inputCount, start, k);
  // Lanes that carry more than four passes at a time take four at once from what is left, so
  // that a call shorter than a whole group does not wait on its chains one pass after another.
  if constexpr (chains > 4) {
    if (count - k >= 4 * pass) {
      generalRuleOfPasses<Lanes, 4>(out, inputs, inputCount, start, k);
      k += 4 * pass;
    }
  }
  for (; count - k >= pass; k += pass) {
    Doubles running = one;
    for (int32_t j = 0; j < inputCount; ++j)
      running = Lanes::multiply(Lanes::multiply(running, Lanes::widen(inputs[j] + start + k)), ten);
    Lanes::narrowStore(out + k, Lanes::multiply(running, tenthLanes));
  }
  if constexpr (HasPartialPass<Lanes>) {
    if (count - k >= minimumPartialPass) {
      const int32_t rest = count - k;
      Doubles running = one;
      for (int32_t j = 0; j < inputCount; ++j)
        running = Lanes::multiply(Lanes::multiply(running, Lanes::widenFirst(inputs[j] + start + k, rest)), ten);
      Lanes::narrowStoreFirst(out + k, Lanes::multiply(running, tenthLanes), rest);
      return;
    }
  }
  for (; k < count; ++k) {
    double running = 1.0;
    for (int32_t j = 0; j < inputCount; ++j) running = running * inputs[j][start + k] * 10.0;
    out[k] = static_cast<float>(running * tenth);
  }
}

// Whole process calls (ProductRoutine). N from 2 to 8 reads the inputs from the record's own
// array, and takes its loops into the routine where that makes the call shorter; elsewhere it
// jumps to them. Measured on 32-bit x86 (a DLL's call of 64 samples under wine, ns): the passes
// of N = 2 in the routine took 4.7-4.9, through a jump 5.4; N = 3 took 6.1-7.1 in the routine,
// as the code happened to be placed, and 7.2-7.4 through the jump. From N = 4 on the
// loop's pointers, index and count outnumber the registers, and in the routine they spill to a
// frame of its own: 8.8 at N = 4, against 8.1 through the jump, where the loop reads the count
// back from its argument's slot. The loop for fewer samples taken in as well gives the routine
// a register more to save and its set-up ahead of the test: N = 3 took 7.0. (The 64-bit module
// does not call these routines: see multiplier/process_routines.cpp.)
#if defined(__i386__)
constexpr bool passesInTheRoutine(int inputCount) { return inputCount <= 3; }
constexpr bool fewSamplesInTheRoutine(int) { return false; }
#else
constexpr bool passesInTheRoutine(int) { return true; }
constexpr bool fewSamplesInTheRoutine(int) { return true; }
#endif

// The loop called through a pointer the compiler cannot see through, so that it jumps to it
// instead of taking it in (processFixedCount takes in every call it can see).
__attribute__((always_inline)) inline void jumpToLoop(ProductLoop loop, float* output, const float* const* inputs,
                                                      int32_t inputCount, int32_t start, int32_t count) noexcept {
  asm("" : "+r"(loop));
  loop(output, inputs, inputCount, start, count);
}

template <class Lanes, int inputCount>
__attribute__((flatten)) PRODUCT_ROUTINE_CONVENTION void processFixedCount(const ProductCall* call, void* /*object*/,
                                                                           int32_t start, int32_t count) noexcept {
  float* const output = call->outputBuffer;
  if (output == nullptr || start < 0) return;
  const float* const* inputs = call->inputsInPlace;
  if (count < fewestSamplesInPasses) {
    if constexpr (fewSamplesInTheRoutine(inputCount))
      return productOfFixedCountOneAtATime<Lanes, inputCount>(output, inputs, inputCount, start, count);
    return jumpToLoop(productOfFixedCountOneAtATime<Lanes, inputCount>, output, inputs, inputCount, start, count);
  }
  if constexpr (passesInTheRoutine(inputCount))
    return productOfFixedCountInPasses<Lanes, inputCount>(output, inputs, inputCount, start, count);
  return jumpToLoop(productOfFixedCountInPasses<Lanes, inputCount>, output, inputs, inputCount, start, count);
}

template <class Lanes>
PRODUCT_ROUTINE_CONVENTION void processSingleInput(const ProductCall* call, void* /*object*/, int32_t start,
                                                   int32_t count) noexcept {
  float* const output = call->outputBuffer;
  if (output == nullptr || start < 0) return;
  copyOfSingleInput<Lanes>(output, call->inputsInPlace, 1, start, count);
}

template <class Lanes>
PRODUCT_ROUTINE_CONVENTION void processAnyCount(const ProductCall* call, void* /*object*/, int32_t start,
                                                int32_t count) noexcept {
  float* const output = call->outputBuffer;
  if (output == nullptr || start < 0) return;
  const ProductLoop loop = count < fewestSamplesInPasses ? productOfAnyCountOneAtATime<Lanes> : productOfAnyCountInPasses<Lanes>;
  loop(output, call->inputs, call->inputCount, start, count);
}

// The table of loops on one instruction set; writeProductWith picks from it once per call.
// A path whose passes are longer than fewestSamplesInPasses must be able to cut one short, or
// the shortest calls that take the passes would run one sample at a time after their set-up.
template <class Lanes>
  requires(Lanes::samplesPerPass <= fewestSamplesInPasses || HasPartialPass<Lanes>)
constexpr ProductLoops productLoopsFor = {{
    {productOfAnyCountInPasses<Lanes>, productOfAnyCountOneAtATime<Lanes>},
    {copyOfSingleInput<Lanes>, copyOfSingleInput<Lanes>},
    {productOfFixedCountInPasses<Lanes, 2>, productOfFixedCountOneAtATime<Lanes, 2>},
    {productOfFixedCountInPasses<Lanes, 3>, productOfFixedCountOneAtATime<Lanes, 3>},
    {productOfFixedCountInPasses<Lanes, 4>, productOfFixedCountOneAtATime<Lanes, 4>},
    {productOfFixedCountInPasses<Lanes, 5>, productOfFixedCountOneAtATime<Lanes, 5>},
    {productOfFixedCountInPasses<Lanes, 6>, productOfFixedCountOneAtATime<Lanes, 6>},
    {productOfFixedCountInPasses<Lanes, 7>, productOfFixedCountOneAtATime<Lanes, 7>},
    {productOfFixedCountInPasses<Lanes, 8>, productOfFixedCountOneAtATime<Lanes, 8>},
}, {
    processAnyCount<Lanes>, processSingleInput<Lanes>, processFixedCount<Lanes, 2>, processFixedCount<Lanes, 3>,
    processFixedCount<Lanes, 4>, processFixedCount<Lanes, 5>, processFixedCount<Lanes, 6>, processFixedCount<Lanes, 7>,
    processFixedCount<Lanes, 8>,
}};

}  // namespace product_kernel_shape
