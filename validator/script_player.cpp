#include "validator/script_player.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>

#include "host_interface/pin_description.h"
#include "validator/allocation_probe.h"
#include "validator/block_run.h"
#include "validator/check_helpers.h"
#include "validator/floating_point_flags.h"
#include "validator/output_status_truth.h"
#include "validator/process_requests.h"
#include "validator/protocol_watch.h"
#include "validator/request_tap.h"
#include "validator/thread_count.h"

namespace {

using Kind = HostAction::Kind;

// The host's pin count before any pins line: what validate's instances report too.
constexpr int32_t defaultPinCount = 3;
constexpr int32_t varying = numberOf(StreamStatus::Varying);
constexpr std::chrono::milliseconds threadCountInterval{250};

// The process's threads before the first script it played, and when they were last counted.
std::optional<int64_t> threadsAtFirstScript;
std::optional<std::chrono::steady_clock::time_point> threadsCounted;

// How each instance's buffers are laid out, once, when it is made: for the largest pin count
// in force at any of its opens (so that a reopen with more pins still finds a buffer at every
// position; else the last count the script gives it), at the offset in force at its first open
// (else the last one given).
struct Layout {
  int32_t pins = defaultPinCount;
  int32_t offset = 0;
};

std::map<int32_t, Layout> layoutsAtOpen(const HostScript& script) {
  std::map<int32_t, Layout> inForce, atOpen;
  for (const HostAction& action : script.actions) {
    Layout& now = inForce[action.instance];
    if (action.kind == Kind::Pins) now.pins = action.pins;
    if (action.kind == Kind::Align) now.offset = action.offset;
    if (action.kind != Kind::Open) continue;
    const auto [opened, first] = atOpen.emplace(action.instance, now);
    if (!first) opened->second.pins = std::max(opened->second.pins, now.pins);
  }
  for (const auto& [instance, layout] : inForce) atOpen.emplace(instance, layout);
  return atOpen;
}

std::string requestText(const HostRequest& request) {
  std::string text = requestName(request.opcode);
  switch (request.opcode) {
    case HostOpcode::SetPinStatus:
      return text + "(pin " + std::to_string(request.index) + ", status " + std::to_string(request.value) + ")";
    case HostOpcode::GetPinBuffer:
    case HostOpcode::GetBufferStartClock:
      return text + "(pin " + std::to_string(request.index) + ")";
    default:
      return text;
  }
}

// What the host last told of one input and what its buffer held then: a host whose input
// reported below Varying holds another signal since has said what is no longer so.
struct InputTold {
  int32_t status = numberOf(StreamStatus::Constant);  // as every pin starts
  uint32_t from = 0, to = 0;                          // the signal's ends, as bits
  bool finite = true;
};

struct LiveInstance {
  std::unique_ptr<HarnessInstance> harness;
  std::unique_ptr<ScriptModel> model;
  std::unique_ptr<OutputStatusTruth> truth;
  std::unique_ptr<ProcessRequestWatch> requestWatch;
  std::unique_ptr<RequestTap> tap;
  BlockRun::Call call;
  HostMoment underway = HostMoment::Creation;  // what the action under way calls in the module
  std::map<int32_t, InputTold> told, holds;  // by input position: at the last status, and now
  int32_t blockEnd = 0;                      // where the last call of the block ended
  bool opened = false;
  // Every input has held finite samples in [-1, 1] since the instance was made: what the one
  // rule on sample values a module without a model is held to asks.
  bool inputsInUnitRange = true;
  std::optional<int32_t> pinsAtNextOpen;
  // Every input's status as the host told it has been true at every action since the instance
  // was made: a module's state may carry what it made of an untrue one for good (a filter's
  // state taken towards a value the host filled without telling), and so may its statuses.
  bool statusesAlwaysTrue = true;
  // By output, in position order: the bits its buffer held at the last sample a call wrote since
  // the last action that changed what the module hears.
  std::vector<std::optional<uint32_t>> lastWritten;
  // Once a call ended asking to idle, with the host's statuses true and nothing changed since:
  // what a host that idles the instance keeps hearing, and where it idled.
  struct Idled {
    std::vector<std::optional<uint32_t>> holds;
    intptr_t clock;
    int32_t line;
  };
  std::optional<Idled> idled;
  size_t faultsSeen = 0, refusalsSeen = 0;
  int64_t allocationsSeen = 0;
  int idlesOutsideSeen = 0, idlesBeforeWritesSeen = 0;
};

class Player {
 public:
  Player(ModuleLibrary& library, const HostScript& script, const ScriptModels& models, bool tracing)
      : library(library), script(script), models(models), tracing(tracing), layouts(layoutsAtOpen(script)) {
    for (const HostAction& action : script.actions) severalInstances = severalInstances || action.instance != 0;
  }

  ScriptRun play(const ActionNote& beforeAction) {
    protocol_watch::take();  // what an earlier run left is not this script's
    if (!threadsAtFirstScript) threadsAtFirstScript = threadCount();
    const int32_t moduleCount = static_cast<int32_t>(library.listModules().size());
    for (const HostAction& action : script.actions) {
      underway = &action;
      if (beforeAction) beforeAction(placeOf(action));
      if (action.kind == Kind::Make && action.module >= moduleCount) {
        run.scriptError = placeOf(action) + ": the library has " + std::to_string(moduleCount) + " module" +
                          (moduleCount == 1 ? "" : "s") + " (module from 0 to " + std::to_string(moduleCount - 1) + ")";
        return run;
      }
      if (!performWatched(action) || !run.failure.empty() || !run.scriptError.empty()) return run;
    }
    underway = nullptr;  // the end, said after "fails at"
    live.clear();  // every instance still open is closed, as a host closes them
    failOnBreaches();
    failOnHeldMemory();
    failOnNewThreads("after every instance was closed");
    return run;
  }

 private:
  std::string shownAction(const HostAction& action) const {
    return (severalInstances ? std::to_string(action.instance) + ": " : "") +
           host_script::printAction(action);
  }

  // "line 7 (process start=0 count=512)", built only when a failure or a note needs it.
  std::string placeOf(const HostAction& action) const {
    return "line " + std::to_string(action.line) + " (" + shownAction(action) + ")";
  }
  std::string where() const { return underway != nullptr ? placeOf(*underway) : "the end"; }

  void fail(const std::string& what) {
    if (run.failure.empty()) run.failure = where() + ": " + what;
  }

  void failOnBreaches() {
    const std::vector<std::string> breaches = protocol_watch::take();
    if (!breaches.empty()) fail(breaches.front());
  }

  // A module starts no thread. The count is a system call (a snapshot of every thread under
  // wine, some milliseconds), so it is asked when every instance of a script is closed, and
  // after the first script a process plays at most every so often: a thread a module starts
  // for its work outlives the call that started it, and the script it is seen after is played
  // again alone, in a process of its own, before it counts.
  void failOnNewThreads(const char* when) {
    const auto now = std::chrono::steady_clock::now();
    if (threadsCounted && now - *threadsCounted < threadCountInterval) return;
    threadsCounted = now;
    const int64_t threads = threadCount();
    if (*threadsAtFirstScript >= 0 && threads > *threadsAtFirstScript)
      fail(std::string(when) + " the process had " + std::to_string(threads) + " threads, " +
           std::to_string(*threadsAtFirstScript) + " before its first script: the module started " +
           std::to_string(threads - *threadsAtFirstScript) + " (a module starts none)");
  }

  // With every instance closed, the module's code has given back every block it took since the
  // first make (lifecycle.memory's rule, there seen as growth over many cycles).
  void failOnHeldMemory() {
    if (!heldAtFirstMake) return;
    const AllocationProbe::Held now = AllocationProbe::heldByModule();
    const int64_t blocks = now.blocks - heldAtFirstMake->blocks, bytes = now.bytes - heldAtFirstMake->bytes;
    if (blocks > 0 || bytes > 0)
      fail("with every instance closed the module's code holds " + std::to_string(blocks) + " block(s), " +
           std::to_string(bytes) + " bytes, more than before the first make (a module frees what it allocates)");
  }

  // Every call into the module leaves the floating-point control state as the host set it.
  bool performWatched(const HostAction& action) {
    const uint32_t control = floatingPointControl();
    const bool performed = perform(action);
    if (const uint32_t after = floatingPointControl(); after != control) {
      char bits[64];
      std::snprintf(bits, sizeof bits, "0x%04x, not 0x%04x", static_cast<unsigned>(after), static_cast<unsigned>(control));
      fail(std::string("the floating-point control state is ") + bits + " after the call (" +
           floatingPointControlChange(control, after) + "): a module leaves the host's as it found it");
      restoreFloatingPointControl(control);
    }
    return performed;
  }

  bool perform(const HostAction& action) {
    if (action.kind == Kind::Make) return make(action);
    LiveInstance& instance = live.at(action.instance);
    HarnessInstance& harness = *instance.harness;
    harness.host.clearLog();
    instance.underway = action.kind == Kind::Open      ? HostMoment::Open
                        : action.kind == Kind::Status || (action.kind == Kind::Set && instance.opened)
                            ? HostMoment::Event
                        : action.kind == Kind::Process ? HostMoment::ProcessCall
                                                       : HostMoment::Dispatch;
    // What a host that honoured RequestIdle hears again from here on is the module's to say anew.
    if (wakesAnIdledHost(action.kind)) {
      instance.idled.reset();
      instance.lastWritten.clear();  // written before the change: no value the module holds to now
    }
    std::optional<intptr_t> answer;
    switch (action.kind) {
      case Kind::Describe: {
        PinDescription description{};
        answer = harness.dispatch(DispatchOpcode::DescribePin, action.index, 0, &description);
        break;
      }
      case Kind::Rate:
        answer = harness.dispatch(DispatchOpcode::SetSampleRate, 0, 0, nullptr, action.rate);
        // A module's time constants follow the rate: what it reported before says nothing of
        // what it writes at another.
        instance.truth->clocksRestart();
        break;
      case Kind::Block:
        answer = harness.dispatch(DispatchOpcode::SetBlockSize, 0, action.size);
        break;
      case Kind::Pins:
        // The pins an opened instance holds are those of its Open: the count the host answers
        // now is the next Open's.
        if (instance.opened)
          instance.pinsAtNextOpen = action.pins;
        else
          harness.host.pinCount = action.pins;
        break;
      case Kind::Input:
        if (!isInput(harness, action.position)) {
          run.scriptError = where() + ": position " + std::to_string(action.position) +
                            " is no audio input of this instance (" + inputsText(harness) + ")";
          return false;
        }
        fillInput(instance, action);
        break;
      case Kind::Open:
        // What every input holds is what the module finds: none has been told otherwise.
        instance.told = instance.holds;
        if (instance.pinsAtNextOpen) harness.host.pinCount = *instance.pinsAtNextOpen;
        instance.pinsAtNextOpen.reset();
        // Opened again, the module starts over: what it wrote before says nothing of what its
        // last report claims now.
        if (instance.opened) instance.truth->clocksRestart();
        instance.opened = true;
        judgeStatusesIfTold(instance);
        answer = harness.dispatch(DispatchOpcode::Open);
        break;
      case Kind::Status:
        tellStatus(instance, action);
        harness.host.sampleClock = harness.host.bufferStartClock + action.at;
        // The host fills its inputs between calls: what it tells holds from the next call on.
        instance.truth->reportsFromEventsBy(harness.host.bufferStartClock + instance.blockEnd);
        harness.sendEvent(numberOf(EventType::PinStatusChange), action.status, action.position, action.at);
        instance.truth->reportsFromEventsBy(std::nullopt);
        break;
      case Kind::Set:
        if (std::string why; !harness.setFixedInput(action.position, action.sample, why)) {
          run.scriptError = where() + ": " + why;
          return false;
        }
        if (instance.opened) tellFixedInputChanged(instance, action.position);
        break;
      case Kind::Process:
        processCall(instance, action);
        break;
      case Kind::Close:
        answer = harness.dispatch(DispatchOpcode::Close);
        if (*answer != 1) fail("Close answered " + std::to_string(*answer) + ", not 1");
        break;
      case Kind::Clock:
        // A block starts there; the calls of the one before are done.
        harness.host.bufferStartClock = harness.host.sampleClock = static_cast<intptr_t>(action.clock);
        instance.blockEnd = 0;
        instance.truth->clocksRestart();
        break;
      case Kind::Align:  // laid out at make
      case Kind::Make:
        break;
    }
    const std::vector<HostRequest> requests = harness.host.requests();
    if (tracing) traceAction(action, requests, answer);
    judge(action, instance, requests);
    if (action.kind == Kind::Close) {
      live.erase(action.instance);
      failOnBreaches();
    }
    return true;
  }

  // A call back at or before where the last one ended starts the next block, its clock a
  // whole buffer on, so that the host's clocks only rise.
  void processCall(LiveInstance& instance, const HostAction& action) {
    HarnessInstance& harness = *instance.harness;
    if (action.start < instance.blockEnd) harness.host.bufferStartClock += host_script::bufferSamples;
    instance.blockEnd = action.start + action.count;
    harness.host.sampleClock = harness.host.bufferStartClock + action.start;
    instance.call = {action.start, action.count};
    const int idleRequestsBefore = harness.host.countOf(HostOpcode::RequestIdle);
    harness.process(action.start, action.count, HarnessInstance::Writes::WholeRange);
    instance.truth->checkCall(action.start, action.count);
    checkIdledOutputs(instance, action);
    noteIdleRequest(instance, action, harness.host.countOf(HostOpcode::RequestIdle) > idleRequestsBefore);
    if (!instance.model && instance.inputsInUnitRange) checkFiniteOutputs(harness, action);
  }

  static bool wakesAnIdledHost(Kind kind) {
    switch (kind) {
      case Kind::Input:
      case Kind::Set:
      case Kind::Status:
      case Kind::Rate:
      case Kind::Block:
      case Kind::Clock:
      case Kind::Open:
        return true;
      default:
        return false;
    }
  }

  // Idling changes nothing (status.idling-changes-nothing's rule): once a call asked to idle,
  // a host that honours it keeps every output buffer as that call left it, so a host that
  // calls on, with nothing changed, must hear each output hold the last sample it was written.
  void checkIdledOutputs(LiveInstance& instance, const HostAction& action) {
    if (!instance.idled) return;
    HarnessInstance& harness = *instance.harness;
    const std::vector<int32_t>& outputs = harness.outputPositions();
    for (size_t o = 0; o < outputs.size() && o < instance.idled->holds.size(); ++o) {
      const std::optional<uint32_t> held = instance.idled->holds[o];
      if (!held) continue;
      const float heard = std::bit_cast<float>(*held);
      const float* samples = harness.buffer(outputs[o]).data();
      for (int32_t k = action.start; k < action.start + action.count; ++k) {
        // An unwritten sample is process.ranges' to report.
        if (sameHeldValue(samples[k], heard) || std::bit_cast<uint32_t>(samples[k]) == GuardedBuffer::sentinelBits)
          continue;
        fail(idlingDifferenceText(outputs[o], harness.host.bufferStartClock + k, samples[k], heard,
                                  "it idled the instance at clock " + std::to_string(instance.idled->clock) +
                                      ", as the call at line " + std::to_string(instance.idled->line) +
                                      " asked, and nothing changed since"));
        return;
      }
    }
  }

  void noteIdleRequest(LiveInstance& instance, const HostAction& action, bool asked) {
    HarnessInstance& harness = *instance.harness;
    const std::vector<int32_t>& outputs = harness.outputPositions();
    instance.lastWritten.resize(outputs.size());  // none written since the last change
    if (action.count > 0)
      for (size_t o = 0; o < outputs.size(); ++o)
        instance.lastWritten[o] = harness.buffer(outputs[o]).bitsAt(action.start + action.count - 1);
    if (asked && !instance.idled && instance.statusesAlwaysTrue)
      instance.idled = LiveInstance::Idled{instance.lastWritten,
                                           harness.host.bufferStartClock + action.start + action.count, action.line};
  }

  // Finite inputs in [-1, 1] give finite outputs (validate's process.finite-outputs): for a
  // module with a model, its own rules say what every sample is instead.
  void checkFiniteOutputs(HarnessInstance& harness, const HostAction& action) {
    for (int32_t position : harness.outputPositions()) {
      const float* samples = harness.buffer(position).data();
      for (int32_t k = action.start; k < action.start + action.count; ++k) {
        // An unwritten sample is process.ranges' to report.
        if (std::isfinite(samples[k]) || std::bit_cast<uint32_t>(samples[k]) == GuardedBuffer::sentinelBits) continue;
        fail("output pin " + std::to_string(position) + " is " + sampleText(samples[k]) + " at sample " +
             std::to_string(k) + ", where every input has held finite samples in [-1, 1] (which give finite outputs)");
        return;
      }
    }
  }

  void fillInput(LiveInstance& instance, const HostAction& action) {
    InputTold& now = instance.holds[action.position];
    now.from = std::bit_cast<uint32_t>(action.sample);
    now.to = std::bit_cast<uint32_t>(action.ramp ? action.rampTo : action.sample);
    now.finite = std::isfinite(action.sample) && (!action.ramp || std::isfinite(action.rampTo));
    instance.inputsInUnitRange = instance.inputsInUnitRange && std::fabs(action.sample) <= 1.0f &&
                                 (!action.ramp || std::fabs(action.rampTo) <= 1.0f);
    if (!action.ramp) {
      instance.harness->setInput(action.position, action.sample);
    } else {
      std::vector<float> samples(static_cast<size_t>(host_script::bufferSamples));
      const double step = (double{action.rampTo} - action.sample) / (host_script::bufferSamples - 1);
      for (size_t k = 0; k < samples.size(); ++k) samples[k] = static_cast<float>(action.sample + step * static_cast<double>(k));
      samples.back() = action.rampTo;
      instance.harness->setInput(action.position, samples);
    }
    judgeStatusesIfTold(instance);
  }

  void tellStatus(LiveInstance& instance, const HostAction& action) {
    if (!instance.opened) return;
    const auto held = instance.holds.find(action.position);
    if (held == instance.holds.end()) return;  // no input of this instance
    instance.told[action.position] = held->second;
    instance.told[action.position].status = action.status;
    judgeStatusesIfTold(instance);
  }

  // A host tells an opened module of a value its user set as of an input that changed once and
  // holds again, stamped at the next call's first sample. The reports in force stand: a module
  // whose output the value changes hears of it here, in time to report again.
  void tellFixedInputChanged(LiveInstance& instance, int32_t position) {
    HarnessInstance& harness = *instance.harness;
    const int32_t at = std::min(instance.blockEnd, host_script::bufferSamples);
    harness.host.sampleClock = harness.host.bufferStartClock + at;
    instance.truth->reportsFromEventsBy(harness.host.bufferStartClock + instance.blockEnd);
    harness.sendEvent(numberOf(EventType::PinStatusChange), numberOf(StreamStatus::ChangedOnce), position, at);
    instance.truth->reportsFromEventsBy(std::nullopt);
  }

  // The outputs' statuses are held to what they write while the host has told the truth of
  // every input: none reported below Varying has changed since, and every one holds finite
  // samples (a product by a constant zero is not constant once a varying input reaches inf). A
// ramp varies, whatever the host says of it.
  void judgeStatusesIfTold(LiveInstance& instance) {
    bool truthful = true;
    for (const auto& [position, now] : instance.holds) {
      const InputTold& told = instance.told[position];
      const bool constant = now.from == now.to && told.from == now.from && told.to == now.to;
      truthful = truthful && now.finite && (told.status >= varying || constant);
    }
    instance.truth->judgeReports(truthful);
    instance.statusesAlwaysTrue = instance.statusesAlwaysTrue && truthful;
  }

  bool make(const HostAction& action) {
    if (!heldAtFirstMake && AllocationProbe::seesFrees()) heldAtFirstMake = AllocationProbe::heldByModule();
    const Layout& layout = layouts.at(action.instance);
    InstanceSetup setup;
    setup.pinCount = layout.pins;
    setup.bufferOffsetBytes = 4 * layout.offset;
    setup.bufferSamples = host_script::bufferSamples;
    LiveInstance instance;
    instance.harness = std::make_unique<HarnessInstance>(library, action.module, setup);
    if (tracing) traceAction(action, instance.harness->host.requests(), std::nullopt);
    if (!instance.harness->created()) {
      fail("makeModule gave no block for module " + std::to_string(action.module));
      return false;
    }
    if (models) instance.model = models(action.module);
    for (int32_t position : instance.harness->inputPositions()) instance.holds[position] = InputTold{};
    LiveInstance& made = live.emplace(action.instance, std::move(instance)).first->second;
    HarnessInstance& harness = *made.harness;
    made.truth = std::make_unique<OutputStatusTruth>(harness, [this](const std::string& what) { fail(what); });
    made.requestWatch = std::make_unique<ProcessRequestWatch>(harness, made.call, made.underway);
    OutputStatusTruth& truth = *made.truth;
    made.tap = std::make_unique<RequestTap>(harness.host, [&truth](const HostRequest& request) { truth.hear(request); });
    return true;
  }

  void judge(const HostAction& action, LiveInstance& instance, const std::vector<HostRequest>& requests) {
    HarnessInstance& harness = *instance.harness;
    if (harness.processFaults().size() > instance.faultsSeen) {
      fail(harness.processFaults()[instance.faultsSeen]);
      instance.faultsSeen = harness.processFaults().size();
    }
    if (harness.allocationsInProcess() > instance.allocationsSeen) {
      fail("the process call allocated memory " +
           std::to_string(harness.allocationsInProcess() - instance.allocationsSeen) +
           " time(s) (a routine allocates nothing)");
      instance.allocationsSeen = harness.allocationsInProcess();
    }
    if (!harness.routineFault().empty()) fail(harness.routineFault());
    if (harness.idleRequestsOutsideProcess() > instance.idlesOutsideSeen)
      fail("RequestIdle sent outside a process call (a host idles a module from the call that asked)");
    if (harness.idleRequestsBeforeOutputWritten() > instance.idlesBeforeWritesSeen)
      fail("RequestIdle sent before the call had written its samples (a reader of the output must find them there)");
    instance.idlesOutsideSeen = harness.idleRequestsOutsideProcess();
    instance.idlesBeforeWritesSeen = harness.idleRequestsBeforeOutputWritten();
    const auto& refusals = instance.requestWatch->refusals();
    if (refusals.size() > instance.refusalsSeen) fail(refusals[instance.refusalsSeen].line);
    instance.refusalsSeen = refusals.size();
    if (instance.model && action.kind != Kind::Close)
      if (std::string differs = instance.model->judge(action, harness, requests); !differs.empty()) fail(differs);
  }

  static bool isInput(const HarnessInstance& harness, int32_t position) {
    for (int32_t each : harness.inputPositions())
      if (each == position) return true;
    return false;
  }

  static std::string inputsText(const HarnessInstance& harness) {
    std::string text;
    for (int32_t each : harness.inputPositions()) text += (text.empty() ? "" : ", ") + std::to_string(each);
    return text.empty() ? "it has none" : "its inputs are at " + text;
  }

  void traceAction(const HostAction& action, const std::vector<HostRequest>& requests, std::optional<intptr_t> answer) {
    std::string line = "line " + std::to_string(action.line) + ": " + shownAction(action);
    if (answer) line += " -> answered " + std::to_string(*answer);
    std::string sent;
    for (const HostRequest& request : requests) sent += (sent.empty() ? "" : ", ") + requestText(request);
    if (!sent.empty()) line += "; sent " + sent;
    run.trace.push_back(line);
  }

  ModuleLibrary& library;
  const HostScript& script;
  const ScriptModels& models;
  const bool tracing;
  const std::map<int32_t, Layout> layouts;
  bool severalInstances = false;  // then every line names its instance, as the script prints
  std::map<int32_t, LiveInstance> live;
  const HostAction* underway = nullptr;  // the action being played; none at the end
  std::optional<AllocationProbe::Held> heldAtFirstMake;
  ScriptRun run;
};

}  // namespace

ScriptRun playScript(ModuleLibrary& library, const HostScript& script, const ScriptModels& models, bool trace,
                     const ActionNote& beforeAction) {
  return Player(library, script, models, trace).play(beforeAction);
}
