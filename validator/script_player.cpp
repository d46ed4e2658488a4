#include "validator/script_player.h"

#include <map>
#include <optional>

#include "host_interface/pin_description.h"
#include "validator/protocol_watch.h"

namespace {

using Kind = HostAction::Kind;

// The host's pin count before any pins line: what validate's instances report too.
constexpr int32_t defaultPinCount = 3;

// The pin count each instance's buffers are laid out for: the one in force at its first open,
// which is the only count a module asks for; else the last one the script gives it.
std::map<int32_t, int32_t> pinCountsAtOpen(const HostScript& script) {
  std::map<int32_t, int32_t> inForce, atOpen;
  for (const HostAction& action : script.actions) {
    if (action.kind == Kind::Make) inForce[action.instance] = defaultPinCount;
    if (action.kind == Kind::Pins) inForce[action.instance] = action.pins;
    if (action.kind == Kind::Open && atOpen.count(action.instance) == 0) atOpen[action.instance] = inForce[action.instance];
  }
  for (const auto& [instance, pins] : inForce) atOpen.emplace(instance, pins);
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

struct LiveInstance {
  std::unique_ptr<HarnessInstance> harness;
  std::unique_ptr<ScriptModel> model;
  size_t faultsSeen = 0;
  int64_t allocationsSeen = 0;
};

class Player {
 public:
  Player(ModuleLibrary& library, const HostScript& script, const ScriptModels& models, bool tracing)
      : library(library), script(script), models(models), tracing(tracing), pinsAtOpen(pinCountsAtOpen(script)) {
    for (const HostAction& action : script.actions) severalInstances = severalInstances || action.instance != 0;
  }

  ScriptRun play(const ActionNote& beforeAction) {
    protocol_watch::take();  // what an earlier run left is not this script's
    const int32_t moduleCount = static_cast<int32_t>(library.listModules().size());
    for (const HostAction& action : script.actions) {
      where = "line " + std::to_string(action.line) + " (" + shownAction(action) + ")";
      if (beforeAction) beforeAction(where);
      if (action.kind == Kind::Make && action.module >= moduleCount) {
        run.scriptError = where + ": the library has " + std::to_string(moduleCount) + " module" +
                          (moduleCount == 1 ? "" : "s") + " (module from 0 to " + std::to_string(moduleCount - 1) + ")";
        return run;
      }
      if (!perform(action) || !run.failure.empty() || !run.scriptError.empty()) return run;
    }
    where = "at the end";
    live.clear();  // every instance still open is closed, as a host closes them
    failOnBreaches();
    return run;
  }

 private:
  std::string shownAction(const HostAction& action) const {
    return (severalInstances ? std::to_string(action.instance) + ": " : "") +
           host_script::printAction(action);
  }

  void fail(const std::string& what) {
    if (run.failure.empty()) run.failure = where + ": " + what;
  }

  void failOnBreaches() {
    const std::vector<std::string> breaches = protocol_watch::take();
    if (!breaches.empty()) fail(breaches.front());
  }

  bool perform(const HostAction& action) {
    if (action.kind == Kind::Make) return make(action);
    LiveInstance& instance = live.at(action.instance);
    HarnessInstance& harness = *instance.harness;
    harness.host.clearLog();
    std::optional<intptr_t> answer;
    switch (action.kind) {
      case Kind::Describe: {
        PinDescription description{};
        answer = harness.dispatch(DispatchOpcode::DescribePin, action.index, 0, &description);
        break;
      }
      case Kind::Rate:
        answer = harness.dispatch(DispatchOpcode::SetSampleRate, 0, 0, nullptr, action.rate);
        break;
      case Kind::Block:
        answer = harness.dispatch(DispatchOpcode::SetBlockSize, 0, action.size);
        break;
      case Kind::Pins:
        harness.host.pinCount = action.pins;
        break;
      case Kind::Input:
        if (!isInput(harness, action.position)) {
          run.scriptError = where + ": position " + std::to_string(action.position) +
                            " is no audio input of this instance (" + inputsText(harness) + ")";
          return false;
        }
        harness.setInput(action.position, action.sample);
        break;
      case Kind::Open:
        answer = harness.dispatch(DispatchOpcode::Open);
        break;
      case Kind::Status:
        harness.sendEvent(numberOf(EventType::PinStatusChange), action.status, action.position, action.at);
        break;
      case Kind::Process:
        harness.process(action.start, action.count, HarnessInstance::Writes::WholeRange);
        break;
      case Kind::Close:
        answer = harness.dispatch(DispatchOpcode::Close);
        if (*answer != 1) fail("Close answered " + std::to_string(*answer) + ", not 1");
        break;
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

  bool make(const HostAction& action) {
    InstanceSetup setup;
    setup.pinCount = pinsAtOpen.at(action.instance);
    setup.bufferSamples = host_script::bufferSamples;
    LiveInstance instance;
    instance.harness = std::make_unique<HarnessInstance>(library, action.module, setup);
    if (tracing) traceAction(action, instance.harness->host.requests(), std::nullopt);
    if (!instance.harness->created()) {
      fail("makeModule gave no block for module " + std::to_string(action.module));
      return false;
    }
    if (models) instance.model = models(action.module);
    live.emplace(action.instance, std::move(instance));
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
  const std::map<int32_t, int32_t> pinsAtOpen;
  bool severalInstances = false;  // then every line names its instance, as the script prints
  std::map<int32_t, LiveInstance> live;
  std::string where;
  ScriptRun run;
};

}  // namespace

ScriptRun playScript(ModuleLibrary& library, const HostScript& script, const ScriptModels& models, bool trace,
                     const ActionNote& beforeAction) {
  return Player(library, script, models, trace).play(beforeAction);
}
