// Output and input blocks for the cases outside kernel_bench.cpp's table, laid out as there:
// one arena, 64-byte aligned blocks, each a cache line further along modulo 4 KiB than the one
// before, the output first (no 4K aliasing between an input and a pending store). Filled by a
// formula rather than a random generator, so that blocks of hundreds of megabytes are ready in
// a moment; the values stay near 1, so products of up to 16 inputs are ordinary numbers.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

class SampleBlocks {
 public:
  SampleBlocks(int32_t inputCount, int64_t block)
      : stride(static_cast<size_t>(block) + 16),
        arena(static_cast<float*>(std::aligned_alloc(64, sizeof(float) * stride * (inputCount + 1)))) {
    output = arena;
    for (int32_t j = 0; j < inputCount; ++j) {
      float* input = arena + stride * static_cast<size_t>(j + 1);
      for (int64_t k = 0; k < block; ++k)
        input[k] = 0.75f + 0.5f * static_cast<float>((k * 37 + j * 11) % 101) / 101.0f;
      pointers.push_back(input);
    }
    for (int64_t k = 0; k < block; ++k) output[k] = 0.0f;
  }
  ~SampleBlocks() { std::free(arena); }
  SampleBlocks(const SampleBlocks&) = delete;
  SampleBlocks& operator=(const SampleBlocks&) = delete;

  size_t stride;
  float* arena;
  float* output;
  std::vector<const float*> pointers;
};
