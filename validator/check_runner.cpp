#include "validator/check_runner.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host_kit/isolated_call.h"
#include "host_kit/isolated_operation.h"
#include "host_kit/module_library.h"
#include "validator/allocation_probe.h"
#include "validator/check_list.h"
#include "validator/protocol_watch.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// A result crosses from child to parent as a record of its word, its figures and its message.
struct CheckOutcome {
  CheckResult result = CheckResult::Failed;
  std::string message;
  Figures measurements;

  nlohmann::json toJson() const {
    nlohmann::json figures = nlohmann::json::object();
    for (const auto& [figure, value] : measurements) figures[figure] = value;
    return {{"result", resultWord(result)}, {"measurements", figures}, {"message", message}};
  }
  // Nothing but a record a check's child writes: its word must be one a check can end with, and
  // every figure a number.
  static std::optional<CheckOutcome> fromJson(const nlohmann::json& record) {
    const auto word = record.find("result");
    const auto figures = record.find("measurements");
    const auto message = record.find("message");
    if (word == record.end() || !word->is_string() || figures == record.end() || !figures->is_object() ||
        message == record.end() || !message->is_string())
      return std::nullopt;
    CheckOutcome outcome;
    for (const auto& [figure, value] : figures->items()) {
      if (!value.is_number()) return std::nullopt;
      outcome.measurements[figure] = value.get<double>();
    }
    for (CheckResult result : {CheckResult::Passed, CheckResult::Failed, CheckResult::Skipped, CheckResult::Warning})
      if (word->get<std::string>() == resultWord(result)) {
        outcome.result = result;
        outcome.message = message->get<std::string>();
        return outcome;
      }
    return std::nullopt;
  }
};

// The check to run and everything it is judged by. A forked child has the parent's own check
// and settings at hand; a Windows child, this executable started again, is told their names and
// figures, finds the check among those the module's label calls for and reads the baseline
// itself.
struct CheckRequest {
  std::string libraryPath, checkName, profileLabel;
  int32_t moduleIndex = 0;
  uint32_t seed = 0;
  PerformanceLimits limits;
  std::string baselineFile;  // empty: none
  const Check* check = nullptr;
  const RunSettings* settings = nullptr;

  nlohmann::json toJson() const {
    return {{"library", libraryPath}, {"check", checkName}, {"module", moduleIndex}, {"seed", seed},
            {"budget", limits.budgetPercent}, {"tolerance", limits.tolerancePercent}, {"baseline", baselineFile},
            {"profile", profileLabel}};
  }
  static std::optional<CheckRequest> fromJson(const nlohmann::json& record) {
    for (const char* text : {"library", "check", "baseline", "profile"})
      if (!record.contains(text) || !record[text].is_string()) return std::nullopt;
    for (const char* number : {"module", "seed", "budget", "tolerance"})
      if (!record.contains(number) || !record[number].is_number()) return std::nullopt;
    if (!record["module"].is_number_integer() || !record["seed"].is_number_unsigned()) return std::nullopt;
    CheckRequest request;
    request.libraryPath = record["library"].get<std::string>();
    request.checkName = record["check"].get<std::string>();
    request.profileLabel = record["profile"].get<std::string>();
    request.moduleIndex = record["module"].get<int32_t>();
    request.seed = record["seed"].get<uint32_t>();
    request.limits.budgetPercent = record["budget"].get<double>();
    request.limits.tolerancePercent = record["tolerance"].get<double>();
    request.baselineFile = record["baseline"].get<std::string>();
    return request;
  }
};

CheckRun startedRun(const Check& check, int32_t moduleIndex, uint32_t seed) {
  CheckRun run;
  run.name = check.name;
  run.moduleIndex = moduleIndex;
  run.kind = check.kind;
  run.profile = check.profile;
  run.seed = seed;
  return run;
}

// A death says when it came, if the check had said what it was doing.
std::string withStage(std::string message, const std::string& stage) {
  if (!stage.empty()) message += " when " + stage;
  return message;
}

// What the check's own failure means for its kind: a robustness or performance check warns,
// unless it failed outright.
CheckResult judgedFailure(CheckKind kind, const CheckContext& context) {
  const CheckResult result = context.result();
  if (result == CheckResult::Failed && warnsOnly(kind) && !context.failedOutright()) return CheckResult::Warning;
  return result;
}

// A crash or a hang of a robustness or performance check is a warning saying which happened.
CheckRun judgedDeath(CheckRun run) {
  if (!warnsOnly(run.kind)) return run;
  if (run.result == CheckResult::Crashed) {
    run.result = CheckResult::Warning;
    run.message = "crashed: " + run.message;
  } else if (run.result == CheckResult::Timeout) {
    run.result = CheckResult::Warning;
    run.message = "hung: " + run.message;
  }
  return run;
}

// Every check's limits, and the figures the baseline holds of this one.
void applySettings(CheckContext& context, const Check& check, const RunSettings& settings) {
  context.limits = settings.limits;
  if (settings.baseline == nullptr) return;
  static const Figures none;
  const auto recorded = settings.baseline->find(check.name);
  context.baseline = recorded != settings.baseline->end() ? &recorded->second : &none;
}

CheckRun runWithStages(const Check& check, ModuleLibrary& library, int32_t moduleIndex, uint32_t seed,
                       const RunSettings& settings,
                       std::function<void(const std::string&)> onStage) {
  CheckRun run = startedRun(check, moduleIndex, seed);
  const auto started = std::chrono::steady_clock::now();
  CheckContext context(library, moduleIndex, seed);
  applySettings(context, check, settings);
  context.onStage = std::move(onStage);
  protocol_watch::take();  // what an earlier check in this process left is not this one's
  check.run(context);
  for (const std::string& breach : protocol_watch::take()) context.fail("protocol: " + breach);
  run.seconds = secondsSince(started);
  run.result = judgedFailure(check.kind, context);
  run.message = context.message();
  run.measurements = context.measurements();
  return run;
}

CheckOutcome outcomeOf(const CheckRun& run) { return {run.result, run.message, run.measurements}; }

// The check a Windows child was named, among those the module's label calls for, as the
// parent chose it.
std::optional<Check> namedCheck(const ModuleLibrary& library, const CheckRequest& request) {
  ModuleProperties properties{};
  const bool described = library.getModuleProperties(request.moduleIndex, &properties) == 1 && properties.label != nullptr;
  for (Check& check : checksFor(described ? boundedLabel(properties.label) : std::string(), request.profileLabel))
    if (check.name == request.checkName) return std::move(check);
  return std::nullopt;
}

// The child's whole run. It loads the library itself, so that whatever the library does when
// it is loaded happens there too, never in the validator's own process.
CheckOutcome runLoadedInChild(const CheckRequest& request) {
  CheckRun failed;
  noteIsolated(loadingLibraryNote);
  std::string error;
  std::unique_ptr<ModuleLibrary> library = ModuleLibrary::load(request.libraryPath, error);
  if (!library) {
    failed.message = error;
    return outcomeOf(failed);
  }
  AllocationProbe::watchLibrary(library->systemHandle());
  if (request.check != nullptr)
    return outcomeOf(runWithStages(*request.check, *library, request.moduleIndex, request.seed, *request.settings,
                                   noteIsolated));
  Baseline baseline;
  RunSettings settings{request.limits, nullptr, request.baselineFile};
  if (!request.baselineFile.empty()) {
    if (!readBaseline(request.baselineFile, baseline, error)) {
      failed.message = error;
      return outcomeOf(failed);
    }
    settings.baseline = &baseline;
  }
  const std::optional<Check> check = namedCheck(*library, request);
  if (!check) {
    failed.message = "no check named " + request.checkName;
    return outcomeOf(failed);
  }
  return outcomeOf(runWithStages(*check, *library, request.moduleIndex, request.seed, settings, noteIsolated));
}

const IsolatedOperation<CheckRequest, CheckOutcome> checking("check", runLoadedInChild);

// How a child that gave no result ended, as a check's message says it.
std::string deathOf(const IsolatedOutcome& outcome) {
  char text[96];
  switch (outcome.ending) {
    case IsolatedOutcome::Ending::Crashed:
      if (outcome.exceptionCode == 0) return "killed by " + outcome.death;
      std::snprintf(text, sizeof text, "ended by exception 0x%08lX (%s)", outcome.exceptionCode,
                    exceptionName(outcome.exceptionCode));
      return text;
    case IsolatedOutcome::Ending::Exited:
      return "exited with status " + std::to_string(outcome.exitStatus) + " before giving a result";
    case IsolatedOutcome::Ending::Garbled:
      return "gave a garbled result (" + outcome.death + ")";
    default:
      return outcome.death;  // a hang, or a child that could not be started
  }
}

// A check's run from how its child ended.
CheckRun finishedRun(const IsolatedCheck& planned, const IsolatedOperation<CheckRequest, CheckOutcome>::Outcome& checked,
                     double seconds) {
  CheckRun run = startedRun(*planned.check, planned.moduleIndex, planned.seed);
  run.seconds = seconds;
  if (checked.result) {
    run.result = checked.result->result;
    run.message = checked.result->message;
    run.measurements = checked.result->measurements;
    return judgedDeath(run);
  }
  const IsolatedOutcome& outcome = checked.ending;
  run.result = outcome.ending == IsolatedOutcome::Ending::TimedOut ? CheckResult::Timeout : CheckResult::Crashed;
  run.message = checked.unreadable ? "gave a result that is no check's result" : withStage(deathOf(outcome), outcome.note);
  return judgedDeath(run);
}

}  // namespace

CheckRun runCheckHere(const Check& check, ModuleLibrary& library, int32_t moduleIndex, uint32_t seed,
                      const RunSettings& settings) {
  return runWithStages(check, library, moduleIndex, seed, settings, nullptr);
}

CheckRun runCheckIsolated(const Check& check, int32_t moduleIndex, uint32_t seed, const RunSettings& settings,
                          const Isolation& isolation) {
  CheckRun run;
  runChecksIsolated({{&check, moduleIndex, seed}}, settings, isolation, 1, nullptr,
                    [&](size_t, CheckRun finished) { run = std::move(finished); });
  return run;
}

void runChecksIsolated(const std::vector<IsolatedCheck>& checks, const RunSettings& settings,
                       const Isolation& isolation, size_t atOnce,
                       const std::function<ModuleOutput(size_t check)>& moduleOutputFor,
                       const std::function<void(size_t check, CheckRun run)>& onFinished) {
  std::vector<CheckRequest> requests;
  requests.reserve(checks.size());
  for (const IsolatedCheck& each : checks)
    requests.push_back({isolation.libraryPath, each.check->name, isolation.profileLabel, each.moduleIndex, each.seed,
                        settings.limits, settings.baseline != nullptr ? settings.baselineFile : std::string(),
                        each.check, &settings});
  const auto hooksFor = [&](size_t k) -> IsolationHooks {
    ModuleOutput output = moduleOutputFor ? moduleOutputFor(k) : nullptr;
    return {output ? std::move(output) : isolation.moduleOutput, nullptr};
  };
  checking.runAtOnce(requests, {isolation.timeoutSeconds, false}, hooksFor, atOnce,
                     [&](size_t k, IsolatedOperation<CheckRequest, CheckOutcome>::Outcome checked, double seconds) {
                       onFinished(k, finishedRun(checks[k], checked, seconds));
                     });
}
