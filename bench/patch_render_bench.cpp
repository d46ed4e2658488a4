// The reference host's own time per module call in a patch: renderPatch over a chain of 100
// gains and over 32 sources fanned into the multiplier, against the same modules' process
// routines called alone on the same buffers (bench/modules_alone.h), in turns within one
// benchmark, so that a slower spell of the machine lands on both. Names are key=value fields
// that scripts/bench-render reads:
//   patch=chain|fan/block=64|1024
// with counters in ns per module call: patch_ns, modules_ns and host_ns = patch_ns - modules_ns,
// and sources_ns, what rendering the patch's sources alone takes of host_ns.
// Usage: patch_bench [--gain=LIBRARY] [--multiplier=LIBRARY] [Google Benchmark's options]
// (the libraries default to the ones built beside it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/library_option.h"
#include "bench/modules_alone.h"
#include "bench/patch_cases.h"
#include "host_kit/module_library.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double sampleRateHz = 44100.0;
constexpr int32_t chainLength = 100;
constexpr int32_t fanWidth = 32;
// Blocks timed in a turn: a multiple of the engine's 8, so that its own timing of one block in
// 8 costs a turn what it costs a render.
constexpr int64_t blocksPerTurn = 64;

// Hears the render's blocks and times those after the first, which carries every input's first
// status, so that making and opening the instances stays out of the time.
class SpanSink : public RenderSink {
 public:
  SpanSink(int64_t firstEnd, int64_t lastEnd) : firstEnd(firstEnd), lastEnd(lastEnd) {}
  bool block(int64_t clock, int32_t count, const std::vector<const float*>&, const std::vector<const float*>&,
             std::string&) override {
    if (clock + count == firstEnd) started = Clock::now();
    if (clock + count == lastEnd) ended = Clock::now();
    return true;
  }
  double seconds() const { return std::chrono::duration<double>(ended - started).count(); }

 private:
  int64_t firstEnd, lastEnd;
  Clock::time_point started, ended;
};

bool patchTurn(const BenchPatch& patch, int32_t block, double& seconds, std::string& error) {
  const int64_t samples = (1 + blocksPerTurn) * block;
  std::vector<InputSignal> sources;
  if (!sourcesOf(patch, sampleRateHz, samples, sources, error)) return false;
  SpanSink sink(block, samples);
  PatchRendering rendering;
  const PatchSettings settings{sampleRateHz, block, samples, nullptr};
  if (!renderPatch(patch.modules, sources, wiringOf(patch), settings, sink, rendering, error)) return false;
  seconds = sink.seconds();
  return true;
}

double modulesTurn(const ModulesAlone& modules) {
  const auto start = Clock::now();
  for (int64_t b = 0; b < blocksPerTurn; ++b) {
    modules.runBlock();
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The sources as the engine takes them each block: their samples and their changes.
double sourcesTurn(std::vector<InputSignal>& sources, std::vector<std::vector<float>>& blocks, int32_t block,
                   int64_t& clock) {
  const auto start = Clock::now();
  for (int64_t b = 0; b < blocksPerTurn; ++b, clock += block)
    for (size_t s = 0; s < sources.size(); ++s) {
      sources[s].render(clock, block, blocks[s].data());
      benchmark::DoNotOptimize(sources[s].changesIn(clock, clock + block));
    }
  benchmark::ClobberMemory();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The turn a tenth of the way up: fast enough to leave out the turns that other work slowed
// down, and not the single luckiest one.
double tenthFastest(std::vector<double> seconds) {
  const auto tenth = seconds.begin() + static_cast<std::ptrdiff_t>(seconds.size() / 10);
  std::nth_element(seconds.begin(), tenth, seconds.end());
  return *tenth;
}

void timeInTurns(benchmark::State& state, const BenchPatch& patch, int32_t block) {
  std::string error;
  ModulesAlone modules;
  std::vector<InputSignal> sources;
  // Long enough for every turn the benchmark can take; a source is rendered forwards only.
  if (!modules.open(patch, sampleRateHz, block, error) ||
      !sourcesOf(patch, sampleRateHz, int64_t{1} << 40, sources, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<std::vector<float>> sourceBlocks(sources.size(), std::vector<float>(static_cast<size_t>(block)));
  int64_t sourceClock = 0;
  std::vector<double> patchSeconds, modulesSeconds, sourcesSeconds;
  int turn = 0;
  for (auto _ : state) {
    // Each of the three goes first in turn.
    for (int k = 0; k < 3; ++k) {
      switch ((turn + k) % 3) {
        case 0: {
          double seconds = 0;
          if (!patchTurn(patch, block, seconds, error)) {
            state.SkipWithError(error.c_str());
            return;
          }
          patchSeconds.push_back(seconds);
          break;
        }
        case 1: modulesSeconds.push_back(modulesTurn(modules)); break;
        default: sourcesSeconds.push_back(sourcesTurn(sources, sourceBlocks, block, sourceClock)); break;
      }
    }
    ++turn;
  }
  const double perCall = 1e9 / static_cast<double>(blocksPerTurn * static_cast<int64_t>(patch.modules.size()));
  const double patchNs = tenthFastest(patchSeconds) * perCall;
  const double modulesNs = tenthFastest(modulesSeconds) * perCall;
  state.counters["patch_ns"] = patchNs;
  state.counters["modules_ns"] = modulesNs;
  state.counters["host_ns"] = patchNs - modulesNs;
  state.counters["sources_ns"] = tenthFastest(sourcesSeconds) * perCall;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string gainPath = takeOption(argc, argv, "gain", TANVELLE_BENCH_GAIN_LIBRARY);
  const std::string multiplierPath = takeOption(argc, argv, "multiplier", TANVELLE_BENCH_MULTIPLIER_LIBRARY);
  std::string error;
  const std::unique_ptr<ModuleLibrary> gain = ModuleLibrary::load(gainPath, error);
  const std::unique_ptr<ModuleLibrary> multiplier = gain ? ModuleLibrary::load(multiplierPath, error) : nullptr;
  if (!multiplier) {
    std::fprintf(stderr, "patch_bench: %s\n", error.c_str());
    return 2;
  }
  const std::vector<BenchPatch> patches = {gainChain(gain->makeModule, chainLength),
                                           multiplierFan(multiplier->makeModule, fanWidth)};
  for (const BenchPatch& patch : patches)
    for (int32_t block : {64, 1024}) {
      const std::string name = "patch=" + patch.name + "/block=" + std::to_string(block);
      benchmark::RegisterBenchmark(name.c_str(), timeInTurns, patch, block)->MinWarmUpTime(0.05);
    }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
