// Statuses and idling are a promise that a host which acts on them hears the same signal as one
// which does not. Two instances get the same inputs, the same events and the same calls: one
// host honours every status (an output reported below Varying is read once, at the report's
// clock, and taken to hold that value) and every RequestIdle (no further calls, the output
// buffers keeping their last block, until an input's status event wakes the instance); the
// other ignores both and calls every block. Any sample that differs is a status or an idle
// request the module should not have sent: a constant that still changes, a tail cut short, an
// idle while an output varies.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "validator/block_run.h"
#include "validator/check_helpers.h"
#include "validator/interface_checks.h"
#include "validator/process_requests.h"
#include "validator/reports_in_force.h"
#include "validator/request_tap.h"

namespace {

constexpr int32_t blockSamples = 1024;
constexpr float sampleRateHz = 44100.0f;
constexpr intptr_t firstClock = BlockRun::firstClock;
// Each constant stretch lasts as long as a tail may take to settle, and a block to wind down.
constexpr int32_t tailBlocks = static_cast<int32_t>(BlockRun::longestTailSeconds * sampleRateHz / blockSamples) + 2;
constexpr int32_t signalBlocks = 4;
constexpr int32_t varying = numberOf(StreamStatus::Varying);

// From sample `at` of the scenario on, input `input` (by its order among the audio inputs)
// carries random samples (Varying) or `value` (Constant); the host tells its status at that
// sample.
struct InputChange {
  int64_t at;
  size_t input;
  bool varies;
  float value = 0.0f;
};

struct Scenario {
  std::string name;  // says when, in clocks, the inputs changed
  std::vector<InputChange> changes;  // by `at`
  int64_t samples;
};

intptr_t clockAt(int64_t sample) { return firstClock + static_cast<intptr_t>(sample); }

// Any clock a module reports, even one far off, as a sample of the scenario.
int64_t sampleOf(intptr_t clock) { return static_cast<int64_t>(clock) - static_cast<int64_t>(firstClock); }

std::string clockText(int64_t sample) { return "clock " + std::to_string(clockAt(sample)); }

float pickConstant(CheckContext& context) {
  return context.pickSample(0.125f, 1.0f) * (context.pick(0, 1) != 0 ? 1.0f : -1.0f);
}

// Inputs that step to a constant, silence after a signal, a constant zero throughout, inputs
// that vary throughout, and with several inputs one constant among varying ones. The steps fall
// inside a block, and each constant stretch gives the tail its time.
std::vector<Scenario> scenariosFor(CheckContext& context, const std::vector<int32_t>& inputPositions) {
  const size_t inputs = inputPositions.size();
  constexpr int64_t block = blockSamples;
  auto everyInput = [&](int64_t at, bool varies, auto valueOf) {
    std::vector<InputChange> changes;
    for (size_t i = 0; i < inputs; ++i) changes.push_back({at, i, varies, valueOf()});
    return changes;
  };
  auto noValue = [] { return 0.0f; };
  auto append = [](std::vector<InputChange>& to, const std::vector<InputChange>& more) {
    to.insert(to.end(), more.begin(), more.end());
  };
  std::vector<Scenario> scenarios;
  if (inputs == 0) {
    scenarios.push_back({"no inputs", {}, (signalBlocks + tailBlocks) * block});
    return scenarios;
  }

  const int64_t step = signalBlocks * block + context.pick(1, blockSamples - 1);
  const int64_t back = step + tailBlocks * block + context.pick(1, blockSamples - 1);
  Scenario stepping{"every input stepping to a constant at " + clockText(step) + " and varying again at " +
                        clockText(back),
                    everyInput(0, true, noValue), back + 2 * block};
  append(stepping.changes, everyInput(step, false, [&] { return pickConstant(context); }));
  append(stepping.changes, everyInput(back, true, noValue));
  scenarios.push_back(std::move(stepping));

  const int64_t silence = signalBlocks * block + context.pick(1, blockSamples - 1);
  Scenario silent{"every input silent from " + clockText(silence) + " after a signal", everyInput(0, true, noValue),
                  silence + tailBlocks * block};
  append(silent.changes, everyInput(silence, false, noValue));
  scenarios.push_back(std::move(silent));

  scenarios.push_back({"every input a constant zero from " + clockText(0), everyInput(0, false, noValue),
                       tailBlocks * block});
  scenarios.push_back({"every input varying", everyInput(0, true, noValue), 2 * signalBlocks * block});

  if (inputs >= 2) {
    // Not zero: a product by a constant zero is constant but for the sign of its zeros, which
    // the other inputs still flip.
    const int64_t alone = signalBlocks * block + context.pick(1, blockSamples - 1);
    Scenario one{"input pin " + std::to_string(inputPositions[0]) + " constant from " + clockText(alone) +
                     ", the others varying",
                 everyInput(0, true, noValue), alone + 4 * signalBlocks * block};
    one.changes.push_back({alone, 0, false, pickConstant(context)});
    scenarios.push_back(std::move(one));
  }
  return scenarios;
}

struct Report {
  int32_t status;
  intptr_t clock;
};

struct IdleChange {
  int64_t at;
  bool idled;  // else woken
};

// One instance as one host runs it. Both hosts make the same calls and send the same events;
// only the honouring one leaves out the calls of an idle instance. Every request is heard as it
// comes, so that none is lost to the log's bound on one call, and each is judged by the rules
// for a process routine's requests as well.
class HostSide {
 public:
  HostSide(HarnessInstance& instance, bool honours, int64_t samples)
      : instance(instance), honours(honours), requestWatch(instance, call) {
    for (size_t o = 0; o < instance.outputPositions().size(); ++o) {
      buffers.emplace_back(static_cast<size_t>(blockSamples), 0.0f);
      played.emplace_back();
      played.back().reserve(static_cast<size_t>(samples));
      // A report taking effect past the run is never in force in it.
      reports.emplace_back(samples);
    }
  }

  // What Open asks is heard as the first call's requests are.
  void open() {
    instance.host.sampleClock = instance.host.bufferStartClock = firstClock;  // a host's clock starts there
    instance.open();
  }

  void startBlock(int64_t blockStart, const std::vector<std::vector<float>>& inputSamples) {
    currentBlock = blockStart;
    instance.host.bufferStartClock = clockAt(blockStart);
    const auto& positions = instance.inputPositions();
    for (size_t i = 0; i < positions.size(); ++i) instance.setInput(positions[i], inputSamples[i]);
  }

  void sendStatus(int32_t offset, int32_t position, int32_t status) {
    const int64_t at = currentBlock + offset;
    if (idle) {
      idle = false;
      idleChanges.push_back({at, false});
    }
    instance.host.sampleClock = clockAt(at);
    instance.sendStatus(position, status);
    endRequests(at);
  }

  void process(int32_t start, int32_t count) {
    if (idle) {
      ++skippedCalls;
      return;
    }
    ++calls;
    call = {start, count};
    instance.host.sampleClock = clockAt(currentBlock + start);
    instance.process(start, count, HarnessInstance::Writes::WithinRange);
    const auto& positions = instance.outputPositions();
    for (size_t o = 0; o < positions.size(); ++o) {
      const float* written = instance.buffer(positions[o]).data();
      std::copy(written + start, written + start + count, buffers[o].begin() + start);
    }
    endRequests(currentBlock + start + count);
  }

  // What each output buffer holds once the block's calls are made or left out.
  void endBlock(int32_t samples) {
    for (size_t o = 0; o < buffers.size(); ++o)
      played[o].insert(played[o].end(), buffers[o].begin(), buffers[o].begin() + samples);
  }

  // The report below Varying a host that takes statuses at their word holds output `o`'s
  // sample `t` by (its value the one the buffer held at the report's clock), null when it takes
  // the buffer's own. Samples are asked for in order, each once the block holding it has ended.
  const Report* holdingReport(size_t o, int64_t t) {
    const Report* report = reports[o].at(t);
    return report != nullptr && report->status < varying ? report : nullptr;
  }

  // Output `o`'s sample `t` as that host hears it.
  float heard(size_t o, int64_t t) {
    const Report* report = holdingReport(o, t);
    const int64_t from = report != nullptr ? std::clamp<int64_t>(sampleOf(report->clock), 0, t) : t;
    return played[o][static_cast<size_t>(from)];
  }

  const std::vector<ProcessRequestWatch::Refusal>& refusals() const { return requestWatch.refusals(); }

  HarnessInstance& instance;
  const bool honours;
  std::vector<std::vector<float>> played;  // by output, every sample of the run
  std::vector<IdleChange> idleChanges;
  int64_t calls = 0, skippedCalls = 0;

 private:
  // A report takes effect at its clock, but no earlier than the block the host heard it in,
  // since no host acts on what it has not yet been told. Of those in force by a sample, the
  // last heard holds.
  void hearRequest(const HostRequest& request) {
    if (request.opcode == HostOpcode::RequestIdle) idleAsked = true;
    if (request.opcode != HostOpcode::SetPinStatus) return;
    const auto& positions = instance.outputPositions();
    for (size_t o = 0; o < positions.size(); ++o)
      if (positions[o] == request.index)
        reports[o].heard(std::max(sampleOf(request.ptr), currentBlock), {request.value, request.ptr});
  }

  // An idle request takes effect once the call or event that sent it returned.
  void endRequests(int64_t at) {
    if (honours && idleAsked && !idle) {
      idle = true;
      idleChanges.push_back({at, true});
    }
    idleAsked = false;
  }

  std::vector<std::vector<float>> buffers;  // by output: what the host's buffer holds
  std::vector<ReportsInForce<Report>> reports;  // by output
  int64_t currentBlock = 0;
  bool idle = false;
  bool idleAsked = false;  // by the call or event under way
  BlockRun::Call call;      // the last made
  ProcessRequestWatch requestWatch;
  RequestTap tap{instance.host, [this](const HostRequest& request) { hearRequest(request); }};  // made last
};

// Where output `o` first sounds different to the two hosts, and what the honouring one held.
struct Difference {
  int64_t at;
  float everyBlock, heard;
  std::optional<Report> holding;
};

// The first difference of each output, found block by block as the run goes, so that nothing
// a module sends is kept for the whole run.
class FirstDifferences {
 public:
  explicit FirstDifferences(size_t outputs) : found(outputs) {}

  void compareBlock(HostSide& ignoring, HostSide& honouring, int64_t blockStart, int32_t samples) {
    for (size_t o = 0; o < found.size(); ++o)
      for (int64_t t = blockStart; t < blockStart + samples; ++t) {
        const float every = ignoring.played[o][static_cast<size_t>(t)];
        const float heard = honouring.heard(o, t);
        if (found[o] || identicalSamples(every, heard)) continue;
        const Report* holding = honouring.holdingReport(o, t);
        found[o] = Difference{t, every, heard, holding != nullptr ? std::optional<Report>(*holding) : std::nullopt};
      }
  }

  const std::vector<std::optional<Difference>>& byOutput() const { return found; }

 private:
  std::vector<std::optional<Difference>> found;
};

// The block's input samples, from the changes in force: random ones where an input varies.
std::vector<std::vector<float>> blockInputs(CheckContext& context, const Scenario& scenario, size_t inputs,
                                            int64_t blockStart, int32_t samples) {
  std::vector<std::vector<float>> result(inputs, std::vector<float>(static_cast<size_t>(blockSamples), 0.0f));
  for (size_t i = 0; i < inputs; ++i) {
    const InputChange* inForce = nullptr;
    size_t next = 0;
    for (int32_t k = 0; k < samples; ++k) {
      for (; next < scenario.changes.size() && scenario.changes[next].at <= blockStart + k; ++next)
        if (scenario.changes[next].input == i) inForce = &scenario.changes[next];
      if (inForce == nullptr) continue;
      result[i][static_cast<size_t>(k)] = inForce->varies ? context.pickSample() : inForce->value;
    }
  }
  return result;
}

// Where the block's calls start: a few random cuts, and every offset where an input changes.
std::vector<int32_t> callStarts(CheckContext& context, const Scenario& scenario, int64_t blockStart,
                                int32_t samples) {
  std::vector<int32_t> starts{0};
  for (int32_t start = 0;;) {
    start += context.pick(64, blockSamples);
    if (start >= samples) break;
    starts.push_back(start);
  }
  for (const InputChange& change : scenario.changes)
    if (change.at > blockStart && change.at < blockStart + samples)
      starts.push_back(static_cast<int32_t>(change.at - blockStart));
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  return starts;
}

void runScenario(CheckContext& context, const Scenario& scenario, HostSide& honouring, HostSide& ignoring,
                 FirstDifferences& differences) {
  const std::vector<int32_t>& inputPositions = honouring.instance.inputPositions();
  const std::array<HostSide*, 2> sides{&honouring, &ignoring};
  for (int64_t blockStart = 0; blockStart < scenario.samples; blockStart += blockSamples) {
    const auto samples = static_cast<int32_t>(std::min<int64_t>(blockSamples, scenario.samples - blockStart));
    const auto inputs = blockInputs(context, scenario, inputPositions.size(), blockStart, samples);
    for (HostSide* side : sides) side->startBlock(blockStart, inputs);
    const std::vector<int32_t> starts = callStarts(context, scenario, blockStart, samples);
    for (size_t c = 0; c < starts.size(); ++c) {
      for (const InputChange& change : scenario.changes)
        if (change.at == blockStart + starts[c])
          for (HostSide* side : sides)
            side->sendStatus(starts[c], inputPositions[change.input],
                             change.varies ? varying : numberOf(StreamStatus::Constant));
      const int32_t end = c + 1 < starts.size() ? starts[c + 1] : samples;
      for (HostSide* side : sides) side->process(starts[c], end - starts[c]);
    }
    for (HostSide* side : sides) side->endBlock(samples);
    differences.compareBlock(ignoring, honouring, blockStart, samples);
  }
}

// What the honouring host had done by the difference: "it held the value of clock C, reported
// ChangedOnce there, and idled the instance at clock D".
std::string honouringStory(const HostSide& honouring, const Difference& difference) {
  std::string story = "it ";
  if (difference.holding)
    story += "held the value of clock " + std::to_string(difference.holding->clock) + ", reported " +
             statusText(difference.holding->status) + " there, and ";
  const IdleChange* last = nullptr;
  const IdleChange* later = nullptr;
  for (const IdleChange& change : honouring.idleChanges) {
    if (change.at <= difference.at)
      last = &change;
    else if (later == nullptr)
      later = &change;
  }
  if (last != nullptr && last->idled)
    story += "idled the instance at " + clockText(last->at);
  else if (last != nullptr)
    story += "woke the instance at " + clockText(last->at);
  else if (later != nullptr && later->idled)
    story += "idled the instance later, at " + clockText(later->at);
  else
    story += "never idled the instance";
  return story;
}

// One failure per output: the first sample where the hosts heard different values.
void reportDifferences(CheckContext& context, const Scenario& scenario, const HostSide& honouring,
                       const FirstDifferences& differences) {
  const auto& positions = honouring.instance.outputPositions();
  for (size_t o = 0; o < positions.size(); ++o) {
    const std::optional<Difference>& difference = differences.byOutput()[o];
    if (!difference) continue;
    context.fail(scenario.name + ": " +
                 idlingDifferenceText(positions[o], clockAt(difference->at), difference->everyBlock, difference->heard,
                                      honouringStory(honouring, *difference)));
  }
}

// A status report no process routine may send (for a pin that is no output, at a clock outside
// the call), each kind once in the check whichever instance sent it first: no host can be asked
// to honour it, and the rule is process.host-requests'.
void reportRefusals(CheckContext& context, const Scenario& scenario, const HostSide& side,
                    std::vector<std::string>& refused) {
  for (const ProcessRequestWatch::Refusal& refusal : side.refusals())
    if (refusal.opcode == HostOpcode::SetPinStatus &&
        std::find(refused.begin(), refused.end(), refusal.kind) == refused.end()) {
      refused.push_back(refusal.kind);
      context.fail(scenario.name + ": " + refusal.line);
    }
}

// Two inputs where the module takes them (a product, a sum, a stereo pair), else the fewest it
// takes that are any.
int32_t pinCountToRun(CheckContext& context, int32_t& inputs) {
  const std::vector<InputCount> counts = inputCountsToCover(context);
  if (counts.empty()) return -1;
  const InputCount* chosen = &counts.front();
  for (const InputCount& count : counts)
    if (count.inputs == 2 || (chosen->inputs == 0 && count.inputs > 0)) {
      chosen = &count;
      if (count.inputs == 2) break;
    }
  inputs = chosen->inputs;
  return chosen->pinCount;
}

void checkIdlingChangesNothing(CheckContext& context) {
  int32_t inputs = 0;
  const int32_t pinCount = pinCountToRun(context, inputs);
  if (pinCount < 0) {
    if (!context.failed()) context.skip("no pin count gives the module every pin it describes");
    return;
  }
  InstanceSetup setup;
  setup.pinCount = pinCount;
  setup.bufferSamples = blockSamples;
  setup.blockSize = blockSamples;
  setup.sampleRate = sampleRateHz;
  auto probe = createInstance(context, setup);
  if (!probe) return;
  if (probe->outputPositions().empty()) {
    context.skip("the module has no audio output");
    return;
  }
  const std::vector<Scenario> scenarios = scenariosFor(context, probe->inputPositions());
  probe.reset();

  int64_t calls = 0, skipped = 0;
  int idlings = 0;
  std::vector<std::string> refused;
  for (const Scenario& scenario : scenarios) {
    context.during(scenario.name);
    auto honouringInstance = createInstance(context, setup);
    auto ignoringInstance = createInstance(context, setup);
    if (!honouringInstance || !ignoringInstance) return;
    HostSide honouring(*honouringInstance, true, scenario.samples);
    HostSide ignoring(*ignoringInstance, false, scenario.samples);
    for (HostSide* side : {&honouring, &ignoring}) side->open();
    FirstDifferences differences(honouringInstance->outputPositions().size());
    runScenario(context, scenario, honouring, ignoring, differences);
    for (const HostSide* side : {&honouring, &ignoring}) reportRefusals(context, scenario, *side, refused);
    reportDifferences(context, scenario, honouring, differences);
    calls += honouring.calls + honouring.skippedCalls;
    skipped += honouring.skippedCalls;
    idlings += static_cast<int>(std::count_if(honouring.idleChanges.begin(), honouring.idleChanges.end(),
                                              [](const IdleChange& change) { return change.idled; }));
  }
  context.note(inputsText(inputs) + ", " + std::to_string(scenarios.size()) + " scenarios in blocks of " +
               std::to_string(blockSamples) + ": the honouring host idled the instance " + std::to_string(idlings) +
               " times and left out " + std::to_string(skipped) + " of " + std::to_string(calls) + " calls");
}

}  // namespace

void addIdleEquivalenceChecks(std::vector<Check>& checks) {
  checks.push_back({"status.idling-changes-nothing",
                    "a host that honours every status and RequestIdle hears the same output, bit for bit, as one "
                    "that ignores them and processes every block",
                    checkIdlingChangesNothing});
  checks.back().parameters = {{"input counts", "2 where taken, else the fewest that are any"},
                              {"block size", std::to_string(blockSamples)},
                              {"sample rate", numberText(sampleRateHz) + " Hz"},
                              {"signal blocks", std::to_string(signalBlocks)},
                              {"constant stretch", std::to_string(tailBlocks) + " blocks"}};
}
