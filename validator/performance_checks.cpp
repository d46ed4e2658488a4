// What process calls cost: the share of the real-time budget a typical patch takes, and how
// much slower subnormal numbers make them. Timed with the floating-point settings the process
// starts with (no flushing to zero), which are the host's to change, not the module's.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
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
// The feeds compared take turns round by round; short rounds, so that many pairs fit in the
// time one feed after the other took, and a disturbance spoils few of them.
constexpr TimingPlan feedsPlan{0.02, 15, 0.001};

// The whole check runs its routines this long before its first timing; later timings, of a
// module already running, need only a short warm-up of their own.
TimingPlan planFor(bool firstTiming) {
  TimingPlan plan;
  if (firstTiming) plan.warmUpSeconds = 0.05;
  return plan;
}

// Samples of either sign whose size is in [low, high], one buffer for each input.
std::vector<std::vector<float>> samplesFor(HarnessInstance& instance, CheckContext& context, float low, float high) {
  std::vector<std::vector<float>> buffers;
  for (size_t input = 0; input < instance.inputPositions().size(); ++input) {
    std::vector<float> samples(static_cast<size_t>(timedBufferSamples));
    for (float& sample : samples) sample = context.pickSample(low, high) * (context.pick(0, 1) ? 1.0f : -1.0f);
    buffers.push_back(std::move(samples));
  }
  return buffers;
}

void setInputs(HarnessInstance& instance, const std::vector<std::vector<float>>& buffers) {
  for (size_t input = 0; input < buffers.size(); ++input) instance.setInput(instance.inputPositions()[input], buffers[input]);
}

void feed(HarnessInstance& instance, CheckContext& context, float low, float high) {
  setInputs(instance, samplesFor(instance, context, low, high));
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
  int measurements = 0;
  const Figures best =
      measureConfirmed(context, [&] { return timeBudgetPatches(context, patches); }, overBudget, &measurements);
  if (best.empty()) return;
  // "2 inputs: 0.2 ns per sample at block 64, 0.16 at block 1024; 8 inputs: ..."
  std::string perSample;
  double largestShare = 0.0;
  for (const TimedPatch& patch : patches) {
    const double share = best.at("budget_percent." + patch.name());
    largestShare = std::max(largestShare, share);
    const bool firstOfPatch = patch.block == blockSizes[0];
    if (firstOfPatch) perSample += (perSample.empty() ? "" : "; ") + inputsText(patch.inputs) + ": ";
    perSample += (firstOfPatch ? "" : ", ") + figureText(best.at("ns_per_sample." + patch.name())) +
                 (firstOfPatch ? " ns per sample" : "") + " at block " + std::to_string(patch.block);
    if (share > allowed)
      context.fail("budget_percent." + patch.name() + ": " + figureText(share) +
                   " % of the real-time budget at 44.1 kHz (" + figureText(share * budgetNsPerSample / 100.0) +
                   " of " + figureText(budgetNsPerSample) + " ns per sample) in " + measurementsText(measurements) +
                   ", above the " + figureText(allowed) + " % allowed");
  }
  context.note(perSample + ": at most " + figureText(largestShare) +
               " % of the real-time budget at 44.1 kHz (warns above " + figureText(allowed) + " %)");
  noteBaselineComparison(context, best);
}

// What the denormal check feeds every input: ordinary samples, subnormal ones, and ones small
// enough that their product (scaled by 10^(N-1), as the multiplier scales it) is subnormal
// though each is an ordinary number, the case a multiplying module meets most.
struct SampleFeed {
  const char* figure;
  float low, high;
  std::string fed;  // "subnormal samples (size 1e-40 to 1e-39)"
};

std::vector<SampleFeed> subnormalFeeds(size_t inputs) {
  const auto count = static_cast<double>(inputs);
  const auto tiny = static_cast<float>(std::pow(1e-39 / std::pow(10.0, count - 1), 1.0 / count));
  // With one input the small samples are themselves subnormal, and nothing multiplies them.
  const std::string tinyKind = tiny < FLT_MIN ? "themselves subnormal" : "ordinary, their product subnormal";
  return {{"ns_per_sample.normal", 0.75f, 1.25f, "ordinary samples (size 0.75 to 1.25)"},
          {"ns_per_sample.subnormal_inputs", 1e-40f, 1e-39f, "subnormal samples (size 1e-40 to 1e-39)"},
          {"ns_per_sample.subnormal_products", 0.9f * tiny, 1.1f * tiny,
           "samples near " + figureText(tiny) + " (" + tinyKind + ")"}};
}

// Each feed's slowdown against the ordinary one, the lowest any measurement so far gave: a limit
// counts as exceeded only when every measurement exceeds it.
struct SlowdownRecord {
  std::vector<double> lowest;  // by feed; the ordinary one's is 1
  int measurements = 0;
};

// One measurement: the feeds' rounds alternating, in one timing, so that a machine busier for a
// while slows every feed alike; each feed's best round is its figure.
Figures timeSubnormalSamples(CheckContext& context, HarnessInstance& instance, const std::vector<SampleFeed>& feeds,
                             SlowdownRecord& record) {
  std::vector<std::vector<std::vector<float>>> samples;
  std::vector<std::function<void()>> sides;
  for (const SampleFeed& fed : feeds) samples.push_back(samplesFor(instance, context, fed.low, fed.high));
  for (const auto& buffers : samples) sides.push_back([&instance, &buffers] { setInputs(instance, buffers); });
  context.during("timing every feed in alternating rounds");
  const auto timings = instance.block == nullptr
                           ? std::nullopt
                           : timeAlternatingRoutine(instance.host, instance.block->object, timedBufferSamples,
                                                    feedsPlan, sides);
  if (!timings) {
    context.fail("the host has no process routine to call");
    return {};
  }
  Figures figures;
  record.lowest.resize(feeds.size(), HUGE_VAL);
  ++record.measurements;
  for (size_t k = 0; k < feeds.size(); ++k) {
    figures[feeds[k].figure] = (*timings)[k].bestNanosecondsPerSample();
    record.lowest[k] = std::min(record.lowest[k], slowdownAgainst((*timings)[k], timings->front()).agreed());
  }
  return figures;
}

void checkSubnormalSlowdown(CheckContext& context) {
  const int32_t inputs = inputCounts[0];
  auto instance = openVaryingPatch(context, inputs);
  if (!instance) return;
  if (instance->inputPositions().empty()) {
    context.skip("module " + std::to_string(context.moduleIndex) + " has no audio input to feed subnormal samples to");
    return;
  }
  const std::vector<SampleFeed> feeds = subnormalFeeds(instance->inputPositions().size());
  SlowdownRecord record;
  const auto tooSlow = [&](const Figures&) {
    return std::any_of(record.lowest.begin(), record.lowest.end(), [](double s) { return s > slowdownAllowed; });
  };
  const Figures best = measureConfirmed(
      context, [&] { return timeSubnormalSamples(context, *instance, feeds, record); }, tooSlow);
  if (best.empty()) return;
  const SampleFeed& ordinary = feeds.front();
  const std::string ordinaryNs = figureText(best.at(ordinary.figure));
  const std::string rounds = std::to_string(feedsPlan.rounds) + " alternating rounds of each";
  const std::string limit = "warns above " + figureText(slowdownAllowed) + "x";
  const std::string inMeasurements =
      record.measurements == 1 ? "one measurement" : "each of " + std::to_string(record.measurements) + " measurements";
  std::string timedFeeds;
  for (size_t k = 1; k < feeds.size(); ++k) {
    const SampleFeed& fed = feeds[k];
    timedFeeds += "; " + fed.fed + " " + figureText(best.at(fed.figure)) + " (" + figureText(record.lowest[k]) + "x)";
    if (record.lowest[k] > slowdownAllowed)
      context.fail(std::string(fed.figure) + ": " + figureText(best.at(fed.figure)) + " ns per sample fed " + fed.fed +
                   ", against " + ordinaryNs + " fed " + ordinary.fed + ": at least " +
                   figureText(record.lowest[k]) + " times as slow in " + inMeasurements + " (" + rounds + "), " + limit);
  }
  context.note(inputsText(instance->inputPositions().size()) + ", block " + std::to_string(timedBufferSamples) + ", " +
               rounds + ": " + ordinary.fed + " " + ordinaryNs + " ns per sample" + timedFeeds + "; " + limit);
  noteBaselineComparison(context, best);
}

}  // namespace

void addPerformanceChecks(std::vector<Check>& checks) {
  checks.push_back({"performance.budget",
                    "ns per sample and share of the real-time budget at 44.1 kHz, 2 and 8 inputs, blocks of 64 "
                    "and 1024: warns above --budget",
                    checkBudget, CheckKind::Performance});
  checks.back().parameters = {{"sample rate", numberText(budgetRateHz) + " Hz"},
                              {"input counts", listText(inputCounts)},
                              {"block sizes", listText(blockSizes)},
                              {"budget", numberText(PerformanceLimits::defaultBudgetPercent) + " % unless --budget"}};
  checks.push_back({"performance.denormals",
                    "ns per sample fed subnormal samples, and samples whose product is subnormal, against ordinary "
                    "ones, in alternating rounds: warns when more than twice as slow",
                    checkSubnormalSlowdown, CheckKind::Performance});
  checks.back().parameters = {{"input count", std::to_string(inputCounts[0])},
                              {"block size", std::to_string(timedBufferSamples)},
                              {"slowdown allowed", numberText(slowdownAllowed) + " times"}};
}
