#include "validator/check_runner.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "host_kit/isolated_call.h"
#include "host_kit/module_library.h"
#include "validator/allocation_probe.h"
#include "validator/protocol_watch.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// Digits enough that the number read back is the one written.
std::string exactNumber(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// A result crosses from child to parent as a record of its word, its figures and its message.
nlohmann::json encode(const CheckRun& run) {
  nlohmann::json figures = nlohmann::json::object();
  for (const auto& [figure, value] : run.measurements) figures[figure] = value;
  return {{"result", resultWord(run.result)}, {"measurements", figures}, {"message", run.message}};
}

// False for anything but a record a check's child writes: its word must be one a check can end
// with, and every figure a number.
bool decode(const nlohmann::json& record, CheckRun& run) {
  const auto word = record.find("result");
  const auto figures = record.find("measurements");
  const auto message = record.find("message");
  if (word == record.end() || !word->is_string() || figures == record.end() || !figures->is_object() ||
      message == record.end() || !message->is_string())
    return false;
  for (const auto& [figure, value] : figures->items()) {
    if (!value.is_number()) return false;
    run.measurements[figure] = value.get<double>();
  }
  for (CheckResult result : {CheckResult::Passed, CheckResult::Failed, CheckResult::Skipped, CheckResult::Warning})
    if (word->get<std::string>() == resultWord(result)) {
      run.result = result;
      run.message = message->get<std::string>();
      return true;
    }
  return false;
}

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

// How a child on Windows is told the settings: as the user's options would say them.
std::vector<std::string> settingsArguments(const RunSettings& settings) {
  std::vector<std::string> arguments = {"--budget", exactNumber(settings.limits.budgetPercent), "--tolerance",
                                        exactNumber(settings.limits.tolerancePercent)};
  if (settings.baseline != nullptr) {
    arguments.push_back("--baseline");
    arguments.push_back(settings.baselineFile);
  }
  return arguments;
}

// The child's whole run. It loads the library itself, so that whatever the library does when
// it is loaded happens there too, never in the validator's own process.
nlohmann::json runLoadedInChild(const Check& check, const std::string& libraryPath, int32_t moduleIndex,
                                uint32_t seed, const RunSettings& settings) {
  noteIsolated(loadingLibraryNote);
  std::string error;
  std::unique_ptr<ModuleLibrary> library = ModuleLibrary::load(libraryPath, error);
  if (!library) {
    CheckRun failed = startedRun(check, moduleIndex, seed);
    failed.message = error;
    return encode(failed);
  }
  AllocationProbe::watchLibrary(library->systemHandle());
  return encode(runWithStages(check, *library, moduleIndex, seed, settings, noteIsolated));
}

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

}  // namespace

CheckRun runCheckHere(const Check& check, ModuleLibrary& library, int32_t moduleIndex, uint32_t seed,
                      const RunSettings& settings) {
  return runWithStages(check, library, moduleIndex, seed, settings, nullptr);
}

CheckRun runCheckIsolated(const Check& check, int32_t moduleIndex, uint32_t seed, const RunSettings& settings,
                          const Isolation& isolation) {
  CheckRun run = startedRun(check, moduleIndex, seed);
  const auto started = std::chrono::steady_clock::now();
  // On Windows the child is this executable again, told which check to run on which module.
  std::vector<std::string> childArguments = {"validate", isolation.libraryPath, "--module",
                                             std::to_string(moduleIndex), "--seed", std::to_string(seed)};
  for (std::string& argument : settingsArguments(settings)) childArguments.push_back(std::move(argument));
  childArguments.insert(childArguments.end(), {"--run-check", check.name});
  const IsolatedOutcome outcome = runIsolated(
      [&] { return runLoadedInChild(check, isolation.libraryPath, moduleIndex, seed, settings); },
      {isolation.timeoutSeconds, false}, childArguments, {isolation.moduleOutput, nullptr});
  run.seconds = secondsSince(started);
  if (outcome.ending == IsolatedOutcome::Ending::Returned && decode(outcome.result, run)) return judgedDeath(run);
  run.measurements.clear();
  run.result = outcome.ending == IsolatedOutcome::Ending::TimedOut ? CheckResult::Timeout : CheckResult::Crashed;
  run.message = outcome.ending == IsolatedOutcome::Ending::Returned ? "gave a result that is no check's result"
                                                                     : withStage(deathOf(outcome), outcome.note);
  return judgedDeath(run);
}

void runCheckAsChild(const Check& check, int32_t moduleIndex, uint32_t seed, const RunSettings& settings,
                     const std::string& libraryPath, const std::string& resultFile) {
  prepareIsolatedChild(resultFile);
  answerIsolated(runLoadedInChild(check, libraryPath, moduleIndex, seed, settings));
}
