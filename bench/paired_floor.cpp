#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/extra_cases.h"
#include "bench/sample_blocks.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each turn is a few microseconds of one job, then as long of the other: a burst of load from
// elsewhere, or a slower spell of the core, lands on both alike, which separate benchmarks a
// second apart cannot promise on a shared machine.
constexpr int64_t samplesPerTurn = 32768;

double secondsOf(BenchJob run, const SampleBlocks& blocks, int32_t inputCount, int32_t block, int calls) {
  const Workspace none{};
  const auto start = Clock::now();
  for (int c = 0; c < calls; ++c) {
    run(blocks.output, blocks.pointers.data(), inputCount, block, none);
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The turn a tenth of the way up: fast enough to leave out the turns that other jobs slowed
// down, and not the single luckiest one.
double tenthFastest(std::vector<double> seconds) {
  const auto tenth = seconds.begin() + static_cast<std::ptrdiff_t>(seconds.size() / 10);
  std::nth_element(seconds.begin(), tenth, seconds.end());
  return *tenth;
}

void timeInTurns(benchmark::State& state, BenchJob kernel, BenchJob floor, int32_t inputCount, int32_t block) {
  SampleBlocks blocks(inputCount, block);
  const int calls = static_cast<int>(std::max<int64_t>(1, samplesPerTurn / (int64_t{block} * inputCount)));
  std::vector<double> kernelSeconds, floorSeconds;
  bool kernelFirst = true;
  for (auto _ : state) {
    if (kernelFirst) kernelSeconds.push_back(secondsOf(kernel, blocks, inputCount, block, calls));
    floorSeconds.push_back(secondsOf(floor, blocks, inputCount, block, calls));
    if (!kernelFirst) kernelSeconds.push_back(secondsOf(kernel, blocks, inputCount, block, calls));
    kernelFirst = !kernelFirst;
  }
  const double perSample = 1e9 / (static_cast<double>(calls) * block);
  const double kernelNs = tenthFastest(kernelSeconds) * perSample;
  const double floorNs = tenthFastest(floorSeconds) * perSample;
  state.counters["kernel_ns"] = kernelNs;
  state.counters["floor_ns"] = floorNs;
  state.counters["ratio"] = kernelNs / floorNs;
}

}  // namespace

void registerPairedFloorCases(const std::vector<KernelAndFloor>& pairs) {
  for (const KernelAndFloor& pair : pairs) {
    for (int32_t n : pair.inputCounts) {
      for (int32_t block : {64, 1024}) {
        const std::string name = "paired/job=" + pair.kernel.name + "/vs=" + pair.floor.name +
                                 "/N=" + std::to_string(n) + "/block=" + std::to_string(block);
        benchmark::RegisterBenchmark(name.c_str(), timeInTurns, pair.kernel.run, pair.floor.run, n, block)
            ->MinWarmUpTime(0.05);
      }
    }
  }
}
