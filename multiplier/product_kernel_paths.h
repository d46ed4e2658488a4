// The product kernel's paths, one per instruction set, for the chooser behind writeProduct and
// for the tests and benchmarks that run each path by name. Every path has writeProduct's
// contract and writes the same bits.
#pragma once

#include <cstdint>
#include <span>

using ProductKernelFunction = void (*)(float* output, const float* const* inputs,
                                       int32_t inputCount, int32_t start, int32_t count);

struct ProductKernelPath {
  const char* name;  // "avx512", "avx2", "sse2" or "portable"
  ProductKernelFunction write;
  bool runnable;     // this CPU, and its operating system, can run it
};

// Every path this build carries, fastest first, with `runnable` found once from the CPU's
// feature flags.
std::span<const ProductKernelPath> productKernelPaths();

// The path writeProduct uses: the first runnable one, chosen when the library is loaded.
const ProductKernelPath& chosenProductKernelPath();

void writeProductPortable(float* output, const float* const* inputs, int32_t inputCount,
                          int32_t start, int32_t count);
#if defined(__i386__) || defined(__x86_64__)
void writeProductSse2(float* output, const float* const* inputs, int32_t inputCount,
                      int32_t start, int32_t count);
void writeProductAvx2(float* output, const float* const* inputs, int32_t inputCount,
                      int32_t start, int32_t count);
void writeProductAvx512(float* output, const float* const* inputs, int32_t inputCount,
                        int32_t start, int32_t count);
#endif
