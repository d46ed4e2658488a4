#include "multiplier/product_kernel_paths.h"

namespace {

#if defined(__i386__) || defined(__x86_64__)
// __builtin_cpu_supports reads cpuid and, for the AVX families, xgetbv: a CPU with AVX whose
// operating system does not save the wide registers counts as one without. The explicit init
// makes the answers valid while libraries are still being initialised.
bool cpuRunsAvx512() { return __builtin_cpu_init(), __builtin_cpu_supports("avx512f"); }
bool cpuRunsAvx2() { return __builtin_cpu_init(), __builtin_cpu_supports("avx2"); }
#endif

// Fastest first. The CPU is asked once, on first use, which is no later than the library's
// load (chosenLoops below); a local static keeps that safe from any order of initialisation.
std::span<const ProductKernelPath> pathsOfThisBuild() {
  static const ProductKernelPath paths[] = {
#if defined(__i386__) || defined(__x86_64__)
      {"avx512", &avx512ProductLoops, cpuRunsAvx512()},
      {"avx2", &avx2ProductLoops, cpuRunsAvx2()},
      // Every x86 build is compiled for SSE2 at least.
      {"sse2", &sse2ProductLoops, true},
#endif
      {"portable", &portableProductLoops, true},
  };
  return paths;
}

// The portable path is always runnable, so there is always a first runnable path.
const ProductKernelPath& firstRunnablePath() {
  const auto paths = pathsOfThisBuild();
  for (const ProductKernelPath& path : paths)
    if (path.runnable) return path;
  return paths.back();
}

const ProductKernelPath& chosenPath = firstRunnablePath();

}  // namespace

// A copy made when the library is loaded, so that a call costs one load and one indirect call.
// (The loop tables themselves are constants, in place before any initialiser runs.)
const ProductLoops chosenProductLoops = *chosenPath.loops;

std::span<const ProductKernelPath> productKernelPaths() { return pathsOfThisBuild(); }

const ProductKernelPath& chosenProductKernelPath() { return chosenPath; }
