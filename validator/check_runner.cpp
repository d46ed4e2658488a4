#include "validator/check_runner.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <cstring>
#include <vector>

#include "host_kit/isolated_call.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// A result crosses from child to parent as its word, a newline and the message.
std::string encode(const CheckRun& run) { return std::string(resultWord(run.result)) + "\n" + run.message; }

bool decode(const std::string& text, CheckRun& run) {
  const size_t newline = text.find('\n');
  if (newline == std::string::npos) return false;
  const std::string word = text.substr(0, newline);
  for (CheckResult result : {CheckResult::Passed, CheckResult::Failed, CheckResult::Skipped, CheckResult::Warning})
    if (word == resultWord(result)) {
      run.result = result;
      run.message = text.substr(newline + 1);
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

CheckRun judged(CheckRun run) {
  if (!warnsOnly(run.kind)) return run;
  switch (run.result) {
    case CheckResult::Failed: run.result = CheckResult::Warning; break;
    case CheckResult::Crashed:
      run.result = CheckResult::Warning;
      run.message = "crashed: " + run.message;
      break;
    case CheckResult::Timeout:
      run.result = CheckResult::Warning;
      run.message = "hung: " + run.message;
      break;
    default: break;
  }
  return run;
}

CheckRun runWithStages(const Check& check, ModuleLibrary& library, int32_t moduleIndex, uint32_t seed,
                       std::function<void(const std::string&)> onStage) {
  CheckRun run = startedRun(check, moduleIndex, seed);
  const auto started = std::chrono::steady_clock::now();
  CheckContext context(library, moduleIndex, seed);
  context.onStage = std::move(onStage);
  check.run(context);
  run.seconds = secondsSince(started);
  run.result = context.result();
  run.message = context.message();
  return judged(run);
}

std::string timeoutMessage(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "no result within %.0f s", seconds);
  return text;
}

}  // namespace

CheckRun runCheckHere(const Check& check, ModuleLibrary& library, int32_t moduleIndex, uint32_t seed) {
  return runWithStages(check, library, moduleIndex, seed, nullptr);
}

CheckRun runCheckIsolated(const Check& check, ModuleLibrary& library, int32_t moduleIndex, uint32_t seed,
                          const Isolation& isolation) {
  CheckRun run = startedRun(check, moduleIndex, seed);
  const auto started = std::chrono::steady_clock::now();
  // On Windows the child is this executable again, told which check to run on which module.
  const std::vector<std::string> childArguments = {"validate",    isolation.libraryPath,      "--module",
                                                   std::to_string(moduleIndex), "--seed", std::to_string(seed),
                                                   "--run-check", check.name};
  const IsolatedOutcome outcome = runIsolated(
      [&] { return encode(runWithStages(check, library, moduleIndex, seed, noteIsolated)); },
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
  return judged(run);
}

void runCheckAsChild(const Check& check, ModuleLibrary& library, int32_t moduleIndex, uint32_t seed,
                     const std::string& resultFile) {
  prepareIsolatedChild(resultFile);
  answerIsolated(resultFile, encode(runWithStages(check, library, moduleIndex, seed, noteIsolated)));
}

