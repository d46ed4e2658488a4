// The product kernel against its baselines, in one process: every path this CPU runs and the
// dispatched entry, the plain scalar loop, VOLK and Eigen doing the same job, the conversion
// floor on each instruction set, and two bounds that do not give our results (single-precision
// multiplies, memcpy), and blocks far beyond the caches against a plain stream. Names are key=value fields that scripts/bench reads:
//   job=…/N=…/block=…/inputs=ordinary|subnormal|nan   time per block
//   call/job=…/N=…/block=1                            time per call with count = 1
//   cold/job=…/N=…/block=…                            one call after 20 ms of scalar work
//   paired/job=…/vs=…/N=…/block=…                     a path and its floor (b), or the general
//                                                     rule and the one-sample rule, in turns
// (call/job=ours:direct calls writeProduct itself; the others go through one more pointer.)
#include <benchmark/benchmark.h>
#include <volk/volk.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/baselines/baselines.h"
#include "bench/extra_cases.h"
#include "multiplier/product_kernel.h"
#include "multiplier/product_kernel_paths.h"

double scaleForInputs(int32_t inputCount) {
  float scale = 1.0f;
  for (int32_t j = 1; j < inputCount; ++j) scale *= 10.0f;
  return scale;
}

namespace {

// Every N with a loop of its own, and two counts of the general rule.
constexpr int32_t inputCounts[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 16};
constexpr int32_t blockSizes[] = {64, 1024};

// Every case runs this long before it is timed: after a few milliseconds without vector work
// the core runs wide code at a fraction of its speed for about 10 ms, and a case timed in that
// state measures the core's power state rather than the code. The cold case below measures
// that state on purpose.
constexpr double warmUpSeconds = 0.05;

enum class InputKind { Ordinary, Subnormal, NaN };
const char* nameOf(InputKind kind) {
  switch (kind) {
    case InputKind::Ordinary: return "ordinary";
    case InputKind::Subnormal: return "subnormal";
    case InputKind::NaN: return "nan";
  }
  return "";
}

// An aligned block of T from VOLK's allocator, as VOLK's aligned kernels want it.
template <typename T>
struct AlignedBlock {
  explicit AlignedBlock(size_t count)
      : data(static_cast<T*>(volk_malloc(sizeof(T) * count, volk_get_alignment()))) {}
  ~AlignedBlock() { volk_free(data); }
  AlignedBlock(const AlignedBlock&) = delete;
  AlignedBlock& operator=(const AlignedBlock&) = delete;
  T* data;
};

// Inputs, output and workspace for one benchmark, made before it is timed. The output and the
// inputs share one arena, each block 64-byte aligned and a cache line further along modulo
// 4 KiB than the one before: blocks that all start at the same offset in a page fight over the
// same L1 sets. The output comes first, so that no input runs a few passes behind it modulo
// 4 KiB: a load that matches a still pending store in its low 12 bits waits for that store
// (4K aliasing), and would measure the layout rather than the code.
class Fixture {
 public:
  Fixture(int32_t inputCount, int32_t block, InputKind kind)
      : stride(block + 16), arena(static_cast<size_t>(inputCount + 1) * stride), wide(block),
        scales(block), tens(block), tenths(block), copies(static_cast<size_t>(block) * inputCount) {
    output = arena.data;
    std::mt19937 random(static_cast<unsigned>(inputCount * 7919 + block));
    // Ordinary samples keep every product of up to 16 inputs well inside the normal range.
    std::uniform_real_distribution<float> ordinary(0.5f, 1.5f);
    // For the subnormal kind, each input is near the N-th root of 1e-40 / 10^(N-1), so the
    // scaled product lands among the single-precision subnormals (below 1.18e-38).
    const double root = std::pow(10.0, (-40.0 - (inputCount - 1)) / inputCount);
    std::uniform_real_distribution<double> jitter(0.8, 1.2);
    for (int32_t j = 0; j < inputCount; ++j) {
      float* input = arena.data + static_cast<size_t>(j + 1) * stride;
      for (int32_t k = 0; k < block; ++k) {
        switch (kind) {
          case InputKind::Ordinary: input[k] = ordinary(random); break;
          case InputKind::Subnormal: input[k] = static_cast<float>(root * jitter(random)); break;
          case InputKind::NaN: input[k] = j == 0 ? std::nanf("") : ordinary(random); break;
        }
      }
      pointers.push_back(input);
    }
    for (int32_t k = 0; k < block; ++k) {
      scales.data[k] = scaleForInputs(inputCount);
      tens.data[k] = 10.0;
      tenths.data[k] = static_cast<double>(0.1f);
    }
    workspace = {wide.data, scales.data, tens.data, tenths.data, copies.data};
  }

  size_t stride;
  AlignedBlock<float> arena;
  float* output;
  std::vector<const float*> pointers;
  AlignedBlock<double> wide, scales, tens, tenths;
  AlignedBlock<float> copies;
  Workspace workspace;
};

struct Job {
  std::string name;
  BenchJob run;
  bool checksValues;  // worth timing on subnormal and NaN inputs too
};

// Our kernel paths as jobs. A captureless lambda per path keeps BenchJob a plain pointer.
template <size_t index>
void ourPath(float* output, const float* const* inputs, int32_t inputCount, int32_t count,
             const Workspace&) {
  writeProductWith(*productKernelPaths()[index].loops, output, inputs, inputCount, 0, count);
}

bool runnable(const char* pathName) {
  for (const ProductKernelPath& path : productKernelPaths())
    if (std::strcmp(path.name, pathName) == 0) return path.runnable;
  return false;
}

std::vector<Job> jobsThisCpuRuns() {
  std::vector<Job> jobs;
  jobs.push_back({"ours:dispatched",
                  [](float* output, const float* const* inputs, int32_t inputCount, int32_t count,
                     const Workspace&) { writeProduct(output, inputs, inputCount, 0, count); },
                  true});
  constexpr BenchJob byIndex[] = {ourPath<0>, ourPath<1>, ourPath<2>, ourPath<3>};
  const auto paths = productKernelPaths();
  for (size_t i = 0; i < paths.size() && i < std::size(byIndex); ++i)
    if (paths[i].runnable) jobs.push_back({std::string("ours:") + paths[i].name, byIndex[i], true});
  jobs.push_back({"scalar", scalarDoubleLoop, true});
  jobs.push_back({"one-sample-rule", oneSampleGeneralRule, false});
  jobs.push_back({"volk", volkSameJob, true});
  jobs.push_back({"eigen", eigenSameJob, true});
#if defined(__x86_64__) || defined(__i386__)
  if (runnable("avx512")) {
    jobs.push_back({"floor:avx512", conversionFloorAvx512, false});
    jobs.push_back({"floor-mul:avx512", multiplyFloorAvx512, false});
  }
  if (runnable("avx2")) {
    jobs.push_back({"floor:avx2", conversionFloorAvx2, false});
    jobs.push_back({"floor-mul:avx2", multiplyFloorAvx2, false});
  }
  jobs.push_back({"floor:sse2", conversionFloorSse2, false});
  jobs.push_back({"floor-mul:sse2", multiplyFloorSse2, false});
#endif
  jobs.push_back({"volk-float", volkFloatMultiplies, false});
  jobs.push_back({"memcpy", memcpyOfInputs, false});
  return jobs;
}

void timeBlocks(benchmark::State& state, BenchJob run, int32_t inputCount, int32_t block,
                InputKind kind) {
  Fixture fixture(inputCount, block, kind);
  for (auto _ : state) {
    run(fixture.output, fixture.pointers.data(), inputCount, block, fixture.workspace);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * block);
}

// One call with count = 1, as when the host splits a block at an event: writeProduct called
// directly, as the process routine calls it.
void timeOneSampleCalls(benchmark::State& state, int32_t inputCount) {
  Fixture fixture(inputCount, 1, InputKind::Ordinary);
  for (auto _ : state) {
    writeProduct(fixture.output, fixture.pointers.data(), inputCount, 0, 1);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

// writeProduct, the chosen path and its floors, and the AVX2 path, for the cold case: a core whose
// wide vector units were idle may run narrower vectors faster.
std::vector<NamedJob> coldJobs(const std::vector<Job>& jobs) {
  std::vector<NamedJob> named;
  const std::string chosen = chosenProductKernelPath().name;
  for (const Job& job : jobs)
    if (job.name == "ours:dispatched" || job.name == "ours:avx2" || job.name == "ours:" + chosen ||
        job.name == "floor-mul:" + chosen || job.name == "floor:" + chosen)
      named.push_back({job.name, job.run});
  return named;
}

// Every wide path with its floor (b) on the same instruction set (N = 2 to 8), and the general
// rule as the module runs it with the one-sample rule (N = 9, 12, 16).
std::vector<KernelAndFloor> pathsWithTheirFloors(const std::vector<Job>& jobs) {
  std::vector<KernelAndFloor> pairs;
  const std::string ours = "ours:";
  const auto named = [&](const std::string& name) -> const Job* {
    for (const Job& job : jobs)
      if (job.name == name) return &job;
    return nullptr;
  };
  for (const Job& kernel : jobs) {
    if (kernel.name.rfind(ours, 0) != 0) continue;
    if (const Job* floor = named("floor-mul:" + kernel.name.substr(ours.size())))
      pairs.push_back({{kernel.name, kernel.run}, {floor->name, floor->run}, {2, 3, 4, 5, 6, 7, 8}});
  }
  const Job* dispatched = named("ours:dispatched");
  const Job* oneSample = named("one-sample-rule");
  if (dispatched != nullptr && oneSample != nullptr)
    pairs.push_back({{dispatched->name, dispatched->run}, {oneSample->name, oneSample->run}, {9, 12, 16}});
  return pairs;
}

void registerAll() {
  const std::vector<Job> jobs = jobsThisCpuRuns();
  registerColdCases(coldJobs(jobs));
  registerPairedFloorCases(pathsWithTheirFloors(jobs));
  registerBeyondCacheCases({jobs.front().name, jobs.front().run});
  for (int32_t n : inputCounts) {
    const std::string name = "call/job=ours:direct/N=" + std::to_string(n) + "/block=1";
    benchmark::RegisterBenchmark(name.c_str(), timeOneSampleCalls, n)->MinWarmUpTime(warmUpSeconds);
  }
  for (const Job& job : jobs) {
    for (int32_t n : inputCounts) {
      if (job.name == "one-sample-rule" && n >= 1 && n <= 8) continue;  // the general rule only
      for (int32_t block : blockSizes) {
        for (InputKind kind : {InputKind::Ordinary, InputKind::Subnormal, InputKind::NaN}) {
          if (kind != InputKind::Ordinary && (!job.checksValues || block != 1024)) continue;
          const std::string name = "job=" + job.name + "/N=" + std::to_string(n) +
                                   "/block=" + std::to_string(block) + "/inputs=" + nameOf(kind);
          benchmark::RegisterBenchmark(name.c_str(), timeBlocks, job.run, n, block, kind)
              ->MinWarmUpTime(warmUpSeconds);
        }
      }
      // The same through the benchmark's job pointer, for every path and the scalar loop.
      if (job.name.rfind("ours:", 0) == 0 || job.name == "scalar") {
        const std::string name = "call/job=" + job.name + "/N=" + std::to_string(n) + "/block=1";
        benchmark::RegisterBenchmark(name.c_str(), timeBlocks, job.run, n, 1, InputKind::Ordinary)
            ->MinWarmUpTime(warmUpSeconds);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  registerAll();
  benchmark::AddCustomContext("chosen_path", chosenProductKernelPath().name);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
