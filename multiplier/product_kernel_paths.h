// The product kernel's paths, one per instruction set, for the chooser behind writeProduct and
// for the tests and benchmarks that run each path by name. Every path has writeProduct's
// contract and writes the same bits.
#pragma once

#include <cstdint>
#include <span>

// On 32-bit x86 the loops take their first two arguments in registers. The process routines
// take three arguments on the stack and the loops then take three, so a routine's call becomes a
// jump that reuses its own argument slots; with all five on the stack every call would store
// them again and wait on a return. (Two, not three: an indirect jump needs a scratch register.)
#if defined(__i386__)
#define PRODUCT_LOOP_CONVENTION __attribute__((regparm(2)))
#else
#define PRODUCT_LOOP_CONVENTION
#endif

// noexcept all the way down, so that a caller's call can become a jump: a noexcept caller of a
// function that may throw must stay on the stack to stop the exception.
using ProductLoop = void (PRODUCT_LOOP_CONVENTION *)(float* output, const float* const* inputs,
                                                     int32_t inputCount, int32_t start,
                                                     int32_t count) noexcept;

// Calls of fewer samples than this take loops that go one sample at a time, without the set-up
// of the passes (saved registers, broadcast constants), which would cost a call of one sample
// as much as its work.
constexpr int32_t fewestSamplesInPasses = 4;

// The loops for one N: one for calls of fewestSamplesInPasses samples or more, one for fewer.
// The one for fewer writes nothing when count <= 0, so no call needs a test of its own for that.
struct ProductLoopPair {
  ProductLoop inPasses;
  ProductLoop fewSamples;
};

// What one process call of the multiplier reads besides its arguments: the output buffer the
// host names, and the inputs as the module took them at Open. Laid out so that a routine
// reaches every pointer it needs with one load from the record.
struct ProductCall {
  static constexpr int inputsInPlaceCount = 8;
  float* outputBuffer = nullptr;  // written by the host, through the Output description
  int32_t inputCount = 0;         // N
  const float* const* inputs = nullptr;                  // N pointers, for any N
  const float* inputsInPlace[inputsInPlaceCount] = {};  // the same for N <= 8, one load nearer
};

// A whole process call on one path for one N: writes nothing without an output buffer or with
// a negative start, else writeProduct's samples. It takes the host's three arguments where the
// host put them (on 32-bit x86, on the stack), with the record ahead of them in a register, so
// that a process routine that only finds the record passes the call on with a jump.
#if defined(__i386__)
#define PRODUCT_ROUTINE_CONVENTION __attribute__((regparm(1)))
#else
#define PRODUCT_ROUTINE_CONVENTION
#endif
using ProductRoutine = void (PRODUCT_ROUTINE_CONVENTION *)(const ProductCall* call, void* object, int32_t start,
                                                           int32_t count) noexcept;

// One path's loops and its routines for whole process calls: the general rule at index 0
// (N <= 0 or N >= 9), N's own at index N from 1 to 8.
struct ProductLoops {
  ProductLoopPair byInputCount[9];
  ProductRoutine routineByInputCount[9];
};

// Where N's loops and routine are in a path's table.
inline int productLoopIndex(int32_t inputCount) noexcept {
  return inputCount >= 1 && inputCount <= 8 ? inputCount : 0;
}

// The pair of loops for N, which a caller that calls with one N many times can keep.
inline ProductLoopPair productLoopsForInputCount(const ProductLoops& loops, int32_t inputCount) noexcept {
  return loops.byInputCount[productLoopIndex(inputCount)];
}

// writeProductWith's contract on the pair of loops for N: the one that runs is chosen here, so
// that no further choice sits between the call and its work. Inline, so that a caller goes
// straight to the loop, its arguments passed once.
inline void writeProductWithLoopsFor(const ProductLoopPair& loops, float* output, const float* const* inputs,
                                     int32_t inputCount, int32_t start, int32_t count) noexcept {
  const ProductLoop loop = count < fewestSamplesInPasses ? loops.fewSamples : loops.inPasses;
  loop(output, inputs, inputCount, start, count);
}

// writeProductWith's contract on the given loops.
inline void writeProductWith(const ProductLoops& loops, float* output, const float* const* inputs,
                             int32_t inputCount, int32_t start, int32_t count) noexcept {
  writeProductWithLoopsFor(productLoopsForInputCount(loops, inputCount), output, inputs, inputCount, start, count);
}

struct ProductKernelPath {
  const char* name;  // "avx512", "avx2", "sse2" or "portable"
  const ProductLoops* loops;
  bool runnable;     // this CPU, and its operating system, can run it
};

// Every path this build carries, fastest first, with `runnable` found once from the CPU's
// feature flags.
std::span<const ProductKernelPath> productKernelPaths();

// The path writeProduct uses: the first runnable one, chosen when the library is loaded.
const ProductKernelPath& chosenProductKernelPath();

// Its loops, copied when the library is loaded to where one load finds each of them.
// (Hidden on ELF, so that the load is relative to the code and not through the symbol table.)
#if defined(__ELF__)
__attribute__((visibility("hidden")))
#endif
extern const ProductLoops chosenProductLoops;

extern const ProductLoops portableProductLoops;
#if defined(__i386__) || defined(__x86_64__)
extern const ProductLoops sse2ProductLoops;
extern const ProductLoops avx2ProductLoops;
extern const ProductLoops avx512ProductLoops;
#endif
