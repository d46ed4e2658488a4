// What process calls cost: the share of the real-time budget a typical patch takes, and how
// much slower subnormal numbers make them. Timed with the floating-point settings the process
// starts with (no flushing to zero), which are the host's to change, not the module's.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "host_kit/routine_timing.h"
#include "validator/check_helpers.h"
#include "validator/interface_checks.h"
#include "validator/performance_gate.h"

namespace {

constexpr double budgetRateHz = 44100.0;
constexpr double budgetNsPerSample = 1e9 / budgetRateHz;  // 22,676 ns
constexpr int32_t timedBufferSamples = 1024;
constexpr int32_t blockSizes[] = {64, 1024};
// A patch of two signals, and a larger one of eight (where the multiplier's loops for a fixed
// count of inputs end).
constexpr int32_t inputCounts[] = {2, 8};
// How much slower subnormal numbers may make a call before the check warns.
constexpr double slowdownAllowed = 2.0;

// The whole check runs its routines this long before its first timing; later timings, of a
// module already running, need only a short warm-up of their own.
TimingPlan planFor(bool firstTiming) {
  TimingPlan plan;
  if (firstTiming) plan.warmUpSeconds = 0.05;
  return plan;
}

void feed(HarnessInstance& instance, CheckContext& context, float low, float high) {
  for (int32_t position : instance.inputPositions()) {
    std::vector<float> samples(static_cast<size_t>(timedBufferSamples));
    for (float& sample : samples) sample = context.pickSample(low, high) * (context.pick(0, 1) ? 1.0f : -1.0f);
    instance.setInput(position, samples);
  }
}

// Opened at 44.1 kHz with every input varying, fed samples near 1 (whose products stay
// ordinary numbers however many inputs there are).
std::unique_ptr<HarnessInstance> openVaryingPatch(CheckContext& context, int32_t inputs) {
  InstanceSetup setup;
  setup.pinCount = inputs + 1;
  setup.bufferSamples = timedBufferSamples;
  setup.blockSize = timedBufferSamples;
  setup.sampleRate = static_cast<float>(budgetRateHz);
  auto instance = createInstance(context, setup);
  if (!instance) return nullptr;
  feed(*instance, context, 0.75f, 1.25f);
  instance->open();
  for (int32_t position : instance->inputPositions()) instance->sendStatus(position, 2);
  return instance;
}

// Nanoseconds per sample in the best round: on a busy machine the round least disturbed is the
// nearest to what the module costs. Records a failure and gives a negative time when the host
// has nothing to call.
double timed(CheckContext& context, HarnessInstance& instance, int32_t count, bool firstTiming) {
  const auto timing = instance.block == nullptr
                          ? std::nullopt
                          : timeFollowedRoutine(instance.host, instance.block->object, count, planFor(firstTiming));
  if (!timing) {
    context.fail("the host has no process routine to call");
    return -1.0;
  }
  return timing->bestNanosecondsPerSample();
}

// A patch timed: its inputs connected and its block, named as its figures end.
struct TimedPatch {
  size_t inputs;
  int32_t block;
  std::string name() const { return "inputs" + std::to_string(inputs) + ".block" + std::to_string(block); }
};

Figures timeBudgetPatches(CheckContext& context, std::vector<TimedPatch>& patches) {
  Figures figures;
  patches.clear();
  for (int32_t inputs : inputCounts) {
    auto instance = openVaryingPatch(context, inputs);
    if (!instance) return {};
    // A module whose inputs do not follow the pin count gives the same patch again.
    const size_t connected = instance->inputPositions().size();
    if (!patches.empty() && patches.back().inputs == connected) continue;
    for (int32_t block : blockSizes) {
      const TimedPatch patch{connected, block};
      context.during("timing " + patch.name());
      const double ns = timed(context, *instance, block, patches.empty());
      if (ns < 0) return {};
      figures["ns_per_sample." + patch.name()] = ns;
      figures["budget_percent." + patch.name()] = 100.0 * ns / budgetNsPerSample;
      patches.push_back(patch);
    }
  }
  return figures;
}

void checkBudget(CheckContext& context) {
  const double allowed = context.limits.budgetPercent;
  const auto overBudget = [&](const Figures& figures) {
    for (const auto& [name, value] : figures)
      if (name.rfind("budget_percent.", 0) == 0 && value > allowed) return true;
    return false;
  };
  std::vector<TimedPatch> patches;
  const Figures best =
      measureConfirmed(context, [&] { return timeBudgetPatches(context, patches); }, overBudget);
  if (best.empty()) return;
  // "2 inputs: 0.2 ns per sample at block 64, 0.16 at block 1024; 8 inputs: ..."
  std::string perSample;
  double largestShare = 0.0;
  for (const TimedPatch& patch : patches) {
    const double share = best.at("budget_percent." + patch.name());
    largestShare = std::max(largestShare, share);
    const bool firstOfPatch = patch.block == blockSizes[0];
    if (firstOfPatch) perSample += (perSample.empty() ? "" : "; ") + std::to_string(patch.inputs) + " inputs: ";
    perSample += (firstOfPatch ? "" : ", ") + figureText(best.at("ns_per_sample." + patch.name())) +
                 (firstOfPatch ? " ns per sample" : "") + " at block " + std::to_string(patch.block);
    if (share > allowed)
      context.fail("budget_percent." + patch.name() + ": " + figureText(share) +
                   " % of the real-time budget at 44.1 kHz (" + figureText(share * budgetNsPerSample / 100.0) +
                   " of " + figureText(budgetNsPerSample) + " ns per sample), above the " + figureText(allowed) +
                   " % allowed");
  }
  context.note(perSample + ": at most " + figureText(largestShare) +
               " % of the real-time budget at 44.1 kHz (warns above " + figureText(allowed) + " %)");
  noteBaselineComparison(context, best);
}

// Every input fed ordinary samples, then subnormal ones, then ones small enough that their
// product (scaled by 10^(N-1), as the multiplier scales it) is subnormal though every input is
// an ordinary number: the case a multiplying module meets most. The ordinary ones are timed
// again last, the lower time counting, so that a machine still speeding up when the check
// starts makes neither side look slower.
Figures timeSubnormalSamples(CheckContext& context, HarnessInstance& instance) {
  const auto inputs = static_cast<double>(instance.inputPositions().size());
  const auto tiny = static_cast<float>(std::pow(1e-39 / std::pow(10.0, inputs - 1), 1.0 / inputs));
  struct Feed {
    const char* figure;
    float low, high;
  };
  const Feed ordinary{"ns_per_sample.normal", 0.75f, 1.25f};
  const Feed feeds[] = {ordinary,
                        {"ns_per_sample.subnormal_inputs", 1e-40f, 1e-39f},
                        {"ns_per_sample.subnormal_products", 0.9f * tiny, 1.1f * tiny},
                        ordinary};
  Figures figures;
  for (const Feed& fed : feeds) {
    context.during(std::string("timing ") + fed.figure);
    feed(instance, context, fed.low, fed.high);
    const double ns = timed(context, instance, timedBufferSamples, figures.empty());
    if (ns < 0) return {};
    const auto [kept, first] = figures.emplace(fed.figure, ns);
    if (!first) kept->second = std::min(kept->second, ns);
  }
  return figures;
}

double slowdown(const Figures& figures, const char* figure) {
  const double normal = figures.at("ns_per_sample.normal");
  return normal > 0 ? figures.at(figure) / normal : 1.0;
}

void checkSubnormalSlowdown(CheckContext& context) {
  const int32_t inputs = inputCounts[0];
  auto instance = openVaryingPatch(context, inputs);
  if (!instance) return;
  if (instance->inputPositions().empty()) {
    context.skip("module 0 has no audio input to feed subnormal samples to");
    return;
  }
  const char* const subnormal[] = {"ns_per_sample.subnormal_inputs", "ns_per_sample.subnormal_products"};
  const auto tooSlow = [&](const Figures& figures) {
    for (const char* figure : subnormal)
      if (slowdown(figures, figure) > slowdownAllowed) return true;
    return false;
  };
  const Figures best = measureConfirmed(context, [&] { return timeSubnormalSamples(context, *instance); }, tooSlow);
  if (best.empty()) return;
  const std::string normal = figureText(best.at("ns_per_sample.normal"));
  for (const char* figure : subnormal)
    if (slowdown(best, figure) > slowdownAllowed)
      context.fail(std::string(figure) + ": " + figureText(best.at(figure)) + " against " + normal +
                   " ns per sample with ordinary samples, " + figureText(slowdown(best, figure)) +
                   " times as slow (warns above " + figureText(slowdownAllowed) + "x)");
  context.note(std::to_string(instance->inputPositions().size()) + " inputs, block " +
               std::to_string(timedBufferSamples) + ": " + normal + " ns per sample with ordinary samples, " +
               figureText(best.at(subnormal[0])) + " with subnormal inputs (" +
               figureText(slowdown(best, subnormal[0])) + "x), " + figureText(best.at(subnormal[1])) +
               " with a subnormal product (" + figureText(slowdown(best, subnormal[1])) + "x); warns above " +
               figureText(slowdownAllowed) + "x");
  noteBaselineComparison(context, best);
}

}  // namespace

void addPerformanceChecks(std::vector<Check>& checks) {
  checks.push_back({"performance.budget",
                    "ns per sample and share of the real-time budget at 44.1 kHz, 2 and 8 inputs, blocks of 64 "
                    "and 1024: warns above --budget",
                    checkBudget, CheckKind::Performance});
  checks.push_back({"performance.denormals",
                    "subnormal inputs, and inputs whose product is subnormal, against ordinary ones: warns when "
                    "more than twice as slow",
                    checkSubnormalSlowdown, CheckKind::Performance});
}
