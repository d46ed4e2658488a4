// Every product kernel path works with the stack off 16-byte alignment by 4, 8 and 12 bytes, as
// a 32-bit Windows host may leave it, and writes what it writes with an aligned stack. The wide
// paths keep 32- and 64-byte values, which must not be spilled to misaligned slots.
#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "multiplier/product_kernel_paths.h"
#include "host_kit/shifted_stack_call.h"

namespace {

TEST(ProductKernelShiftedStack, EveryPathGivesTheAlignedResult) {
  constexpr int32_t length = 203;
  constexpr int32_t start = 1;
  for (const ProductKernelPath& path : productKernelPaths()) {
    if (!path.runnable) continue;
    for (int32_t n : {1, 2, 3, 4, 5, 6, 8, 9, 16}) {
      std::vector<std::vector<float>> inputs(n, std::vector<float>(length));
      for (int32_t j = 0; j < n; ++j)
        for (int32_t k = 0; k < length; ++k) inputs[j][k] = 0.9f + 0.001f * static_cast<float>(j * k % 97);
      std::vector<const float*> pointers;
      for (const auto& input : inputs) pointers.push_back(input.data());

      // Counts that end on one sample alone, on a partial pass of 4 to 7 (masked where the path
      // can mask), and on whole passes with a short remainder.
      for (int32_t count : {1, 6, 13, length - start}) {
        std::vector<float> aligned(length);
        writeProductWith(*path.loops, aligned.data(), pointers.data(), n, start, count);
        for (int32_t shift : {4, 8, 12}) {
          SCOPED_TRACE(testing::Message() << path.name << " N=" << n << " count=" << count << " shift=" << shift);
          std::vector<float> shifted(length);
          const uint32_t arguments[] = {argumentWord(path.loops), argumentWord(shifted.data()),
                                        argumentWord(pointers.data()), argumentWord(n),
                                        argumentWord(start), argumentWord(count)};
          callWithShiftedStack(reinterpret_cast<const void*>(&writeProductWith), arguments, 6, shift);
          for (int32_t k = 0; k < length; ++k)
            ASSERT_EQ(std::bit_cast<uint32_t>(shifted[k]), std::bit_cast<uint32_t>(aligned[k])) << k;
        }
      }
    }
  }
}

}  // namespace
