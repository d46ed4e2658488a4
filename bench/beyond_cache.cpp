/*
 * Times the kernel and a plain stream on the same block sizes, so that the kernel's speed can be
 * read against what memory delivers. Registration stores each job's pointer, and the blocks are
 * built only when its case runs.
 */
#include <benchmark/benchmark.h>

#include "bench/baselines/baselines.h"
#include "bench/extra_cases.h"
#include "bench/sample_blocks.h"

namespace {

void timeLargeBlocks(benchmark::State& state, BenchJob run, int32_t inputCount, int32_t block) {
  SampleBlocks blocks(inputCount, block);
  // Every workspace pointer is null, so a job that uses scratch memory cannot run here.
  const Workspace none{};
  for (auto _ : state) {
    run(blocks.output, blocks.pointers.data(), inputCount, block, none);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * block);
}

}  // namespace

void registerBeyondCacheCases(const NamedJob& ours) {
  const NamedJob jobs[] = {ours, {"stream", streamOfSameTraffic}};
  for (const NamedJob& job : jobs) {
    // The stream handles just these two counts; for another it would return at once.
    for (int32_t n : {2, 8}) {
      // 2^20 samples still fit the last-level cache of a server part; 2^26 (768 MB of traffic
      // at N = 2, 2.3 GB at N = 8) fits none.
      for (int32_t block : {1 << 20, 1 << 26}) {
        const std::string name = "job=" + job.name + "/N=" + std::to_string(n) +
                                 "/block=" + std::to_string(block) + "/inputs=ordinary";
        benchmark::RegisterBenchmark(name.c_str(), timeLargeBlocks, job.run, n, block)
            ->MinWarmUpTime(0.05)
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
}
