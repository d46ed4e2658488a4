#include "reference_host/patch_render.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>

#include "host_interface/pin_description.h"
#include "reference_host/waveforms.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t varying = numberOf(StreamStatus::Varying);
constexpr int32_t changedOnce = numberOf(StreamStatus::ChangedOnce);

// One of every this many blocks of a module is timed, and the module's time estimated from
// them: reading the clock around every call would cost more than a short call does.
constexpr int64_t timedEvery = 8;

// What happens at a sample of the block, before the rest of the block is processed: a status
// sent for an input, or (with `automated`) a fixed input's new value and its ChangedOnce.
struct BlockEvent {
  int32_t offset;
  int32_t position;
  int32_t status;
  const DescribedPin* automated = nullptr;
  double value = 0;
};

// An unconnected input holds its default value, "0" or whatever number the module gave.
InputSignal defaultSignal(const DescribedPin& description) {
  const char* text = description.defaultValue.c_str();
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  InputSignal signal;
  signal.append(0, std::make_unique<ConstantLevel>(end != text && *end == '\0' ? static_cast<float>(value) : 0.0f));
  return signal;
}

bool isIntegerType(int32_t dataType) { return dataType != numberOf(PinDataType::Float32); }

// A fixed input's keyframes played out: the values it takes, each on its sample.
class AutomationPlayer {
 public:
  AutomationPlayer(const PatchAutomation& plan, const DescribedPin& pin, int32_t position, int32_t blockSize)
      : plan(plan), pin(pin), position(position), blockSize(blockSize) {}

  // The value a keyframe on the first sample gives, written with the others before the first
  // process call; none told, as none is for any starting value.
  void start(double& written, bool& hasStart) {
    hasStart = !plan.keyframes.empty() && plan.keyframes[0].clock == 0;
    if (hasStart) {
      last = rounded(plan.keyframes[0].value);
      written = last;
      next = 1;
    }
    nextClock = clockAfter(-1);
  }

  // The changes at clocks [from, to), as events of the block starting at `from`.
  void changesIn(int64_t from, int64_t to, std::vector<BlockEvent>& events) {
    while (next < plan.keyframes.size() && nextClock < to) {
      const Keyframe& key = plan.keyframes[next];
      const int64_t at = nextClock;
      const double value = at == key.clock ? key.value : ramped(at);
      if (at == key.clock) ++next;
      nextClock = clockAfter(at);
      const double written = rounded(value);
      if (written == last) continue;
      last = written;
      events.push_back({static_cast<int32_t>(at - from), position, changedOnce, &pin, written});
    }
  }

 private:
  double rounded(double value) const { return isIntegerType(pin.record.dataType) ? std::nearbyint(value) : value; }

  // On a linear stretch, the value at `clock` on the straight line between its keyframes.
  double ramped(int64_t clock) const {
    const Keyframe& from = plan.keyframes[next - 1];
    const Keyframe& to = plan.keyframes[next];
    return from.value + (to.value - from.value) * static_cast<double>(clock - from.clock) /
                            static_cast<double>(to.clock - from.clock);
  }

  // The clock of the first change after `after`: the next keyframe's, or on a linear stretch
  // the ramp's next step before it.
  int64_t clockAfter(int64_t after) const {
    if (next >= plan.keyframes.size()) return std::numeric_limits<int64_t>::max();
    const Keyframe& key = plan.keyframes[next];
    if (!key.linear || next == 0) return key.clock;
    const int64_t start = plan.keyframes[next - 1].clock;
    const int64_t step = plan.every > 0 ? plan.every : blockSize;
    // Steps from the stretch's start, or on block starts when the ramp steps once a block.
    const int64_t origin = plan.every > 0 ? start : 0;
    const int64_t from = std::max(after, start);
    const int64_t stepClock = origin + ((from - origin) / step + 1) * step;
    return std::min(stepClock, key.clock);
  }

  const PatchAutomation& plan;
  const DescribedPin& pin;
  int32_t position;
  int32_t blockSize;
  size_t next = 0;
  int64_t nextClock = 0;
  double last = std::numeric_limits<double>::quiet_NaN();
};

// Where a report for an output goes: an input it feeds, and the status last passed on there.
struct Route {
  int32_t module;
  int32_t position;
  int32_t passed = -1;
};

// One audio input position and what feeds it. The buffers are the instances' own, fixed once
// they are open, so the block loop need not look them up.
struct FedPosition {
  int32_t position;
  PatchFeed feed;
  int32_t fromPosition = -1;  // the feeding output's position, for a module's output
  int32_t defaultSignal = -1;  // into the module's defaults, for an unconnected input
  float* buffer = nullptr;
  const float* fromBuffer = nullptr;  // the feeding output's, for a module's output
};

struct RunningModule {
  std::unique_ptr<HostedInstance> instance;
  std::vector<FedPosition> fed;
  std::vector<InputSignal> defaults;
  std::vector<AutomationPlayer> automations;
  std::vector<BlockEvent> queued;    // passed on from the modules that feed it, this block
  std::vector<BlockEvent> events;    // this block's, in order
  std::map<int32_t, std::vector<Route>> routes;  // by output position
  Clock::duration timed{};
  int64_t timedBlocks = 0;
};

// The number of audio sources the layout of `wiring` takes: every audio input but a repeating
// last one takes its position whether fed or not; a repeating last one takes one per feed.
int32_t audioSourcesOf(const std::vector<DescribedPin>& descriptions, const PatchModuleWiring& wiring) {
  int32_t sources = 0;
  for (const HostPin& pin : layOutPins(descriptions, 0))
    if (descriptions[static_cast<size_t>(pin.description)].isAudioInput()) ++sources;
  if (descriptions.empty()) return sources;
  const DescribedPin& last = descriptions.back();
  if (!last.takesPosition() || !last.repeats() || !last.isAudioInput()) return sources;
  for (const PatchInputWiring& input : wiring.inputs)
    if (input.description == last.descriptionIndex) sources += static_cast<int32_t>(input.feeds.size());
  return sources;
}

// Each audio input position of `module` with its feed: the wiring's feeds of a description in
// turn, one per position it takes; a position left over holds its default.
void layOutFeeds(RunningModule& module, const PatchModuleWiring& wiring) {
  std::map<int32_t, size_t> used;
  for (int32_t position : module.instance->audioInputPositions()) {
    const HostPin& pin = module.instance->pins()[static_cast<size_t>(position)];
    FedPosition fed{position, {}};
    fed.buffer = module.instance->buffer(position);
    for (const PatchInputWiring& input : wiring.inputs)
      if (input.description == pin.description && used[pin.description] < input.feeds.size())
        fed.feed = input.feeds[used[pin.description]++];
    if (fed.feed.source < 0 && fed.feed.module < 0) {
      fed.defaultSignal = static_cast<int32_t>(module.defaults.size());
      module.defaults.push_back(defaultSignal(module.instance->descriptionOf(pin)));
    }
    module.fed.push_back(fed);
  }
}

bool isAudioOutputOf(const RunningModule& module, int32_t description) {
  const auto& descriptions = module.instance->descriptions();
  return description >= 0 && static_cast<size_t>(description) < descriptions.size() &&
         descriptions[static_cast<size_t>(description)].isAudioOutput() && module.instance->positionOf(description) >= 0;
}

// The wiring as the engine can run it: feeds from modules that run earlier, taps of audio
// outputs. Anything else is a fault of the caller's wiring, said as such.
// Each module's place in the running order; empty when the order does not name every module once.
std::vector<size_t> ranksIn(const PatchWiring& wiring, size_t modules) {
  std::vector<size_t> rank(modules, modules);
  if (wiring.order.size() != modules || wiring.modules.size() != modules) return {};
  for (size_t k = 0; k < wiring.order.size(); ++k) {
    const int32_t m = wiring.order[k];
    if (m < 0 || static_cast<size_t>(m) >= modules || rank[static_cast<size_t>(m)] != modules) return {};
    rank[static_cast<size_t>(m)] = k;
  }
  return rank;
}

bool wiringRuns(const std::vector<RunningModule>& running, const PatchWiring& wiring, size_t sources, std::string& error) {
  const std::vector<size_t> rank = ranksIn(wiring, running.size());
  for (size_t m = 0; m < running.size(); ++m)
    for (const PatchInputWiring& input : wiring.modules[m].inputs)
      for (const PatchFeed& feed : input.feeds) {
        const bool fromSource = feed.source >= 0 && static_cast<size_t>(feed.source) < sources;
        const bool fromModule = feed.module >= 0 && static_cast<size_t>(feed.module) < running.size() &&
                                rank[static_cast<size_t>(feed.module)] < rank[m] &&
                                isAudioOutputOf(running[static_cast<size_t>(feed.module)], feed.output);
        if (!fromSource && !fromModule) {
          error = "a connection names no source and no output of a module that runs earlier";
          return false;
        }
      }
  for (const PatchTap& tap : wiring.taps)
    if (tap.module < 0 || static_cast<size_t>(tap.module) >= running.size() ||
        !isAudioOutputOf(running[static_cast<size_t>(tap.module)], tap.output)) {
      error = "a tap names no audio output";
      return false;
    }
  return true;
}

}  // namespace

bool renderPatch(const std::vector<PatchModule>& modules, std::vector<InputSignal>& sources, const WirePatch& wire,
                 const PatchSettings& settings, RenderSink& sink, PatchRendering& rendering, std::string& error) {
  rendering = PatchRendering();
  rendering.modules.resize(modules.size());
  std::vector<RunningModule> running(modules.size());
  for (size_t m = 0; m < modules.size(); ++m) {
    running[m].instance = HostedInstance::create(modules[m].makeModule, modules[m].moduleIndex, error);
    if (!running[m].instance) return false;
  }
  std::vector<const std::vector<DescribedPin>*> descriptions;
  for (const RunningModule& module : running) descriptions.push_back(&module.instance->descriptions());
  PatchWiring wiring;
  if (!wire(descriptions, wiring, error)) {
    rendering.wiringRefused = true;
    return false;
  }
  if (ranksIn(wiring, running.size()).empty()) {
    error = "the running order does not name every module once";
    return false;
  }
  for (size_t m = 0; m < modules.size(); ++m) {
    if (!running[m].instance->chooseValues(modules[m].settings, error)) {
      rendering.refusedModule = static_cast<int32_t>(m);
      return false;
    }
    // An automated pin takes values as a set one does, by the same rule.
    for (const PatchAutomation& automation : wiring.modules[m].automations) {
      const auto d = static_cast<size_t>(automation.description);
      const std::string why = d < descriptions[m]->size() ? running[m].instance->valueRefusal(d) : "no pin";
      if (!why.empty()) {
        error = "pin " + std::to_string(d) + " is " + why;
        rendering.refusedModule = static_cast<int32_t>(m);
        return false;
      }
    }
  }

  // Opened in the patch's order; a report made in Open is passed on like any other.
  int64_t blockClock = 0;
  for (size_t m = 0; m < modules.size(); ++m) {
    RunningModule& module = running[m];
    module.instance->listenToReports([&running, &module, &blockClock](int32_t position, int32_t status, int64_t clock) {
      const auto routes = module.routes.find(position);
      if (routes == module.routes.end()) return;
      for (Route& route : routes->second) {
        // An unchanged status is no change; a ChangedOnce always is (a new constant).
        if (route.passed == status && status != changedOnce) continue;
        route.passed = status;
        running[static_cast<size_t>(route.module)].queued.push_back(
            {static_cast<int32_t>(clock - blockClock), route.position, status});
      }
    });
    module.instance->open(audioSourcesOf(module.instance->descriptions(), wiring.modules[m]), settings.sampleRateHz,
                          settings.blockSizeSamples);
    Rendering& part = rendering.modules[m].rendering;
    for (int32_t d : module.instance->unreadableDefaults()) part.zeroedDefaults.push_back(module.instance->descriptions()[d]);
    part.outputPositions = module.instance->audioOutputPositions();
    for (int32_t position : part.outputPositions)
      part.outputNames.push_back(module.instance->descriptionOf(module.instance->pins()[position]).name);
    // Before any module's Open reports: the routes into this module are built from its layout.
    layOutFeeds(module, wiring.modules[m]);
  }
  if (!wiringRuns(running, wiring, sources.size(), error)) return false;
  for (size_t m = 0; m < running.size(); ++m)
    for (FedPosition& fed : running[m].fed) {
      if (fed.feed.module < 0) continue;
      RunningModule& from = running[static_cast<size_t>(fed.feed.module)];
      fed.fromPosition = from.instance->positionOf(fed.feed.output);
      fed.fromBuffer = from.instance->buffer(fed.fromPosition);
      std::vector<Route>& routes = from.routes[fed.fromPosition];
      routes.push_back({static_cast<int32_t>(m), fed.position});
    }
  // What Open reported was heard before the routes were there: an input fed by a module starts
  // as its output's status as last reported in Open, else Varying, the status of an output
  // nobody has heard from.
  for (size_t m = 0; m < running.size(); ++m)
    for (FedPosition& fed : running[m].fed) {
      if (fed.feed.module < 0) continue;
      const Timeline& heard = running[static_cast<size_t>(fed.feed.module)].instance->timeline();
      const std::vector<ClockSpan> reported = heard.reportedStatus(fed.fromPosition, 1);
      const int32_t status = reported.empty() ? varying : reported.back().status;
      running[m].queued.push_back({0, fed.position, status});
      for (Route& route : running[static_cast<size_t>(fed.feed.module)].routes[fed.fromPosition])
        if (route.module == static_cast<int32_t>(m) && route.position == fed.position) route.passed = status;
    }
  for (size_t m = 0; m < running.size(); ++m) {
    RunningModule& module = running[m];
    for (const PatchAutomation& plan : wiring.modules[m].automations) {
      const DescribedPin& pin = module.instance->descriptions()[static_cast<size_t>(plan.description)];
      module.automations.emplace_back(plan, pin, module.instance->positionOf(plan.description), settings.blockSizeSamples);
      double first = 0;
      bool hasFirst = false;
      module.automations.back().start(first, hasFirst);
      if (hasFirst) writeFixedValue(pin, first);
    }
  }

  // One block of everything at a time: the memory a render takes does not grow with its length.
  const auto blockSize = static_cast<size_t>(settings.blockSizeSamples);
  std::vector<bool> sourceUsed(sources.size(), false);
  for (const RunningModule& module : running)
    for (const FedPosition& fed : module.fed)
      if (fed.feed.source >= 0) sourceUsed[static_cast<size_t>(fed.feed.source)] = true;
  std::vector<std::vector<float>> sourceBlocks(sources.size());
  std::vector<std::vector<StatusChange>> sourceChanges(sources.size());
  for (size_t s = 0; s < sources.size(); ++s)
    if (sourceUsed[s]) sourceBlocks[s].resize(blockSize);
  std::vector<std::vector<float>> watchedCopies(wiring.watchedInputs.size(), std::vector<float>(blockSize));
  std::vector<const float*> watchedSamples, tappedSamples;
  for (const auto& copy : watchedCopies) watchedSamples.push_back(copy.data());
  // An idle instance's buffer still holds what it last wrote, and that is what it outputs.
  for (const PatchTap& tap : wiring.taps) {
    const HostedInstance& instance = *running[static_cast<size_t>(tap.module)].instance;
    rendering.tapPositions.push_back(instance.positionOf(tap.output));
    tappedSamples.push_back(instance.buffer(rendering.tapPositions.back()));
  }
  for (const PatchTap& watched : wiring.watchedInputs)
    rendering.modules[static_cast<size_t>(watched.module)].rendering.inputPositions.push_back(
        running[static_cast<size_t>(watched.module)].fed[static_cast<size_t>(watched.output)].position);

  int64_t blockNumber = 0;
  for (int64_t clock = 0; clock < settings.samples; clock += settings.blockSizeSamples, ++blockNumber) {
    const auto length = static_cast<int32_t>(std::min<int64_t>(settings.blockSizeSamples, settings.samples - clock));
    blockClock = clock;
    for (size_t s = 0; s < sources.size(); ++s) {
      if (!sourceUsed[s]) continue;
      sources[s].render(clock, length, sourceBlocks[s].data());
      sourceChanges[s] = sources[s].changesIn(clock, clock + length);
      if (clock == 0) sourceChanges[s].insert(sourceChanges[s].begin(), {0, sources[s].initialStatus()});
    }
    // In a timed block one reading ends a module's time and starts the next one's.
    const bool timed = blockNumber % timedEvery == 0;
    Clock::time_point lastReading = timed ? Clock::now() : Clock::time_point{};
    for (int32_t m : wiring.order) {
      RunningModule& module = running[static_cast<size_t>(m)];
      HostedInstance& instance = *module.instance;
      instance.startBlock(clock);
      module.events.clear();
      module.events.swap(module.queued);
      for (FedPosition& fed : module.fed) {
        float* buffer = fed.buffer;
        if (fed.feed.source >= 0) {
          const auto s = static_cast<size_t>(fed.feed.source);
          std::copy_n(sourceBlocks[s].data(), length, buffer);
          for (const StatusChange& change : sourceChanges[s])
            module.events.push_back({static_cast<int32_t>(change.clock - clock), fed.position, change.status});
        } else if (fed.feed.module >= 0) {
          std::copy_n(fed.fromBuffer, length, buffer);
        } else {
          InputSignal& signal = module.defaults[static_cast<size_t>(fed.defaultSignal)];
          signal.render(clock, length, buffer);
          if (clock == 0) module.events.push_back({0, fed.position, signal.initialStatus()});
          for (const StatusChange& change : signal.changesIn(clock, clock + length))
            module.events.push_back({static_cast<int32_t>(change.clock - clock), fed.position, change.status});
        }
      }
      for (size_t w = 0; w < wiring.watchedInputs.size(); ++w)
        if (wiring.watchedInputs[w].module == m)
          std::copy_n(instance.buffer(module.fed[static_cast<size_t>(wiring.watchedInputs[w].output)].position), length,
                      watchedCopies[w].begin());
      for (AutomationPlayer& automation : module.automations) automation.changesIn(clock, clock + length, module.events);
      if (module.events.size() > 1)
        std::stable_sort(module.events.begin(), module.events.end(),
                         [](const BlockEvent& a, const BlockEvent& b) { return a.offset < b.offset; });
      int32_t done = 0;
      for (const BlockEvent& event : module.events) {
        instance.process(done, event.offset - done);
        done = event.offset;
        if (event.automated != nullptr) writeFixedValue(*event.automated, event.value);
        instance.sendPinStatus(event.position, event.status, event.offset);
      }
      instance.process(done, length - done);
      if (timed) {
        const Clock::time_point now = Clock::now();
        module.timed += now - lastReading;
        lastReading = now;
        ++module.timedBlocks;
      }
    }
    if (!sink.block(clock, length, watchedSamples, tappedSamples, error)) return false;
    if (settings.progress) settings.progress(clock + length);
  }
  const int64_t blocks = blockNumber;
  for (size_t m = 0; m < running.size(); ++m) {
    PatchModuleRendering& part = rendering.modules[m];
    part.rendering.timeline = running[m].instance->timeline();
    part.processCalls = part.rendering.timeline.count(TimelineKind::ProcessCall);
    if (running[m].timedBlocks > 0)
      part.secondsInModule = std::chrono::duration<double>(running[m].timed).count() * static_cast<double>(blocks) /
                             static_cast<double>(running[m].timedBlocks);
  }
  return true;
}
