// Scripts per second of a modhost fuzz child's own work, in process: host scripts generated
// from a seed (up to 64 actions each) played against the multiplier through the validator's
// harness and the script models of its profile, as a batch is played. The same scripts every
// iteration, so that each measures the same work; the counters say how many of them failed,
// since a failing script stops at its failure and plays faster.
// Usage: fuzz_scripts_bench [--library=LIBRARY] [Google Benchmark's options]
// (the library defaults to the multiplier built beside it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "bench/library_option.h"
#include "host_kit/module_library.h"
#include "tools/known_profiles.h"
#include "validator/profile_script_models.h"
#include "validator/script_batch.h"

namespace {

constexpr uint64_t seed = 1;
constexpr uint64_t scriptsPerIteration = 512;

void scriptsPerSecond(benchmark::State& state, const std::string& path) {
  std::string error;
  const std::unique_ptr<ModuleLibrary> library = ModuleLibrary::load(path, error);
  if (!library) {
    state.SkipWithError(error.c_str());
    return;
  }
  const ScriptModels models = registeredScriptModels(*library);
  const ModuleShape shape = shapeOfModule(*library, 0);
  uint64_t failed = 0;
  for (auto _ : state) {
    const ScriptBatch batch = playGeneratedScripts(*library, models, seed, 0, shape, 0, scriptsPerIteration);
    failed = batch.failed;
  }
  state.counters["scripts/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * scriptsPerIteration), benchmark::Counter::kIsRate);
  state.counters["failing"] = static_cast<double>(failed);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = takeOption(argc, argv, "library", TANVELLE_BENCH_MULTIPLIER_LIBRARY);
  registerKnownProfiles();
  benchmark::RegisterBenchmark("fuzz_scripts", [path](benchmark::State& state) { scriptsPerSecond(state, path); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
