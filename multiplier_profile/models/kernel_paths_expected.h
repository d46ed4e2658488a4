// Which product kernel paths the multiplier carries and can run here, read from the CPU
// rather than from the module's own table: fastest first, and the one it must choose is the
// first runnable. On x86 __builtin_cpu_supports reads cpuid and, for the AVX families, xgetbv,
// so AVX-512 or AVX2 without the operating system saving the wide registers counts as absent.
#pragma once

#include <vector>

struct PathExpectation {
  const char* name;
  bool runnable;
};

std::vector<PathExpectation> expectedPathsFastestFirst();
// The path the multiplier must run on this CPU: "avx512", "avx2", "sse2" or "portable".
const char* expectedChosenPath();
