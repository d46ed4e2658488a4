/*
 * Turns the CPU's feature bits into a list of kernel paths and picks the first runnable entry, so
 * the order of the rows alone decides which path is expected.
 */
#include "multiplier_profile/models/kernel_paths_expected.h"

std::vector<PathExpectation> expectedPathsFastestFirst() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_cpu_init();
  return {{"avx512", __builtin_cpu_supports("avx512f") != 0},
          {"avx2", __builtin_cpu_supports("avx2") != 0},
          {"sse2", __builtin_cpu_supports("sse2") != 0},
          {"portable", true}};
#else
  return {{"portable", true}};
#endif
}

const char* expectedChosenPath() {
  for (const PathExpectation& path : expectedPathsFastestFirst())
    if (path.runnable) return path.name;
  return "portable";
}
