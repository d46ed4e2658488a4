#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/extra_cases.h"
#include "bench/sample_blocks.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double scalarWorkSeconds = 0.02;

// Integer work only, one dependent chain, so that the vector units sit idle for the whole
// stretch and the core drops out of its wide-vector state.
void scalarWorkFor(double seconds) {
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  uint64_t state = 1;
  while (Clock::now() < until) {
    for (int i = 0; i < 1000; ++i) {
      state = state * 6364136223846793005u + 1442695040888963407u;
      asm volatile("" : "+r"(state));
    }
  }
}

void timeColdCall(benchmark::State& state, BenchJob run, int32_t inputCount, int32_t block) {
  SampleBlocks blocks(inputCount, block);
  const Workspace none{};
  for (auto _ : state) {
    scalarWorkFor(scalarWorkSeconds);
    const auto start = Clock::now();
    run(blocks.output, blocks.pointers.data(), inputCount, block, none);
    benchmark::ClobberMemory();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * block);
}

}  // namespace

void registerColdCases(const std::vector<NamedJob>& jobs) {
  for (const NamedJob& job : jobs) {
    for (int32_t n : {2, 8}) {
      for (int32_t block : {64, 1024}) {
        const std::string name = "cold/job=" + job.name + "/N=" + std::to_string(n) +
                                 "/block=" + std::to_string(block);
        // Manual time: only the call counts, not the scalar work before it.
        benchmark::RegisterBenchmark(name.c_str(), timeColdCall, job.run, n, block)
            ->UseManualTime()
            ->Iterations(16);
      }
    }
  }
}
