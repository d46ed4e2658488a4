#include "validator/check_runner.h"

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
  for (CheckResult result : {CheckResult::Passed, CheckResult::Failed, CheckResult::Skipped})
    if (word == resultWord(result)) {
      run.result = result;
      run.message = text.substr(newline + 1);
      return true;
    }
  return false;
}

CheckRun startedRun(const Check& check, uint32_t seed) {
  CheckRun run;
  run.name = check.name;
  run.seed = seed;
  return run;
}

std::string timeoutMessage(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "no result within %.0f s", seconds);
  return text;
}

}  // namespace

CheckRun runCheckHere(const Check& check, ModuleLibrary& library, uint32_t seed) {
  CheckRun run = startedRun(check, seed);
  const auto started = std::chrono::steady_clock::now();
  CheckContext context(library, seed);
  check.run(context);
  run.seconds = secondsSince(started);
  run.result = context.result();
  run.message = context.message();
  return run;
}

CheckRun runCheckIsolated(const Check& check, ModuleLibrary& library, uint32_t seed, const Isolation& isolation) {
  CheckRun run = startedRun(check, seed);
  const auto started = std::chrono::steady_clock::now();
  // On Windows the child is this executable again, told which check to run on which library.
  const std::vector<std::string> childArguments = {"validate", isolation.libraryPath, "--seed", std::to_string(seed),
                                                   "--run-check", check.name};
  const IsolatedOutcome outcome = runIsolated([&] { return encode(runCheckHere(check, library, seed)); },
                                              isolation.timeoutSeconds, childArguments);
  run.seconds = secondsSince(started);
  switch (outcome.ending) {
    case IsolatedOutcome::Ending::TimedOut:
      run.result = CheckResult::Timeout;
      run.message = timeoutMessage(isolation.timeoutSeconds);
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
      break;
    }
    case IsolatedOutcome::Ending::Returned:
      if (!decode(outcome.text, run)) {
        run.result = CheckResult::Crashed;
        run.message = "exited with status 0 before giving a result";
      }
      break;
  }
  return run;
}

void runCheckAsChild(const Check& check, ModuleLibrary& library, uint32_t seed, const std::string& resultFile) {
  prepareIsolatedChild();
  answerIsolated(resultFile, encode(runCheckHere(check, library, seed)));
}
