#include "validator/check_runner.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host_kit/isolated_call.h"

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

// A result crosses from child to parent as its word and a newline, the count of its figures
// and a line for each ("name value"), then the message.
std::string encode(const CheckRun& run) {
  std::string text = std::string(resultWord(run.result)) + "\n" + std::to_string(run.measurements.size()) + "\n";
  for (const auto& [figure, value] : run.measurements) text += figure + " " + exactNumber(value) + "\n";
  return text + run.message;
}

// The next line of `text` from `at`, which moves past it; false when no newline ends it.
bool nextLine(const std::string& text, size_t& at, std::string& line) {
  const size_t newline = text.find('\n', at);
  if (newline == std::string::npos) return false;
  line = text.substr(at, newline - at);
  at = newline + 1;
  return true;
}

bool decode(const std::string& text, CheckRun& run) {
  size_t at = 0;
  std::string word, line;
  if (!nextLine(text, at, word) || !nextLine(text, at, line)) return false;
  const unsigned long figures = std::strtoul(line.c_str(), nullptr, 10);
  for (unsigned long k = 0; k < figures; ++k) {
    const size_t space = nextLine(text, at, line) ? line.rfind(' ') : std::string::npos;
    if (space == std::string::npos) return false;
    run.measurements[line.substr(0, space)] = std::strtod(line.c_str() + space + 1, nullptr);
  }
  for (CheckResult result : {CheckResult::Passed, CheckResult::Failed, CheckResult::Skipped, CheckResult::Warning})
    if (word == resultWord(result)) {
      run.result = result;
      run.message = text.substr(at);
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
  check.run(context);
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

std::string timeoutMessage(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "no result within %.0f s", seconds);
  return text;
}

}  // namespace

CheckRun runCheckHere(const Check& check, ModuleLibrary& library, int32_t moduleIndex, uint32_t seed,
                      const RunSettings& settings) {
  return runWithStages(check, library, moduleIndex, seed, settings, nullptr);
}

CheckRun runCheckIsolated(const Check& check, ModuleLibrary& library, int32_t moduleIndex, uint32_t seed,
                          const RunSettings& settings, const Isolation& isolation) {
  CheckRun run = startedRun(check, moduleIndex, seed);
  const auto started = std::chrono::steady_clock::now();
  // On Windows the child is this executable again, told which check to run on which module.
  std::vector<std::string> childArguments = {"validate", isolation.libraryPath, "--module",
                                             std::to_string(moduleIndex), "--seed", std::to_string(seed)};
  for (std::string& argument : settingsArguments(settings)) childArguments.push_back(std::move(argument));
  childArguments.insert(childArguments.end(), {"--run-check", check.name});
  const IsolatedOutcome outcome = runIsolated(
      [&] { return encode(runWithStages(check, library, moduleIndex, seed, settings, noteIsolated)); },
      isolation.timeoutSeconds, childArguments);
  run.seconds = secondsSince(started);
  switch (outcome.ending) {
    case IsolatedOutcome::Ending::TimedOut:
      run.result = CheckResult::Timeout;
      run.message = withStage(timeoutMessage(isolation.timeoutSeconds), outcome.note);
      break;
    case IsolatedOutcome::Ending::Crashed: {
      run.result = CheckResult::Crashed;
      char text[96];
      if (outcome.signal != 0) {
        run.message = "killed by " + outcome.death;
      } else if (outcome.exceptionCode != 0) {
        std::snprintf(text, sizeof text, "ended by exception 0x%08lX (%s)", outcome.exceptionCode,
                      exceptionName(outcome.exceptionCode));
        run.message = text;
      } else if (outcome.death.rfind("exited", 0) == 0) {
        run.message = "exited with status " + std::to_string(outcome.exitStatus) + " before giving a result";
      } else {
        run.message = outcome.death;  // the child could not be started
      }
      run.message = withStage(run.message, outcome.note);
      break;
    }
    case IsolatedOutcome::Ending::Returned:
      if (!decode(outcome.text, run)) {
        run.result = CheckResult::Crashed;
        run.message = "exited with status 0 before giving a result";
      }
      break;
  }
  return judgedDeath(run);
}

void runCheckAsChild(const Check& check, ModuleLibrary& library, int32_t moduleIndex, uint32_t seed,
                     const RunSettings& settings, const std::string& resultFile) {
  prepareIsolatedChild(resultFile);
  answerIsolated(resultFile, encode(runWithStages(check, library, moduleIndex, seed, settings, noteIsolated)));
}

