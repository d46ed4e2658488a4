// Runs one check and times it: here, in this process, or isolated in a child process so that
// a crash or hang inside the module is that check's result rather than the validator's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host_kit/isolated_call.h"
#include "validator/baseline_report.h"
#include "validator/check.h"

class ModuleLibrary;

struct CheckRun {
  std::string name;
  int32_t moduleIndex = 0;  // the library's module it ran against
  CheckKind kind = CheckKind::Contract;
  std::string profile;
  CheckResult result = CheckResult::Failed;
  std::string message;
  double seconds = 0.0;
  uint32_t seed = 0;
  Figures measurements;
};

// What the command line asks of every check beyond its seed.
struct RunSettings {
  PerformanceLimits limits;
  const Baseline* baseline = nullptr;  // --baseline, read; null without one
  // The file it came from, named again to a child on Windows, which reads it itself.
  std::string baselineFile;
};

// A robustness or performance check that failed, crashed or hung comes back as a Warning
// saying which of them happened, unless it failed outright (a regression against the baseline).
CheckRun runCheckHere(const Check& check, ModuleLibrary& library, int32_t moduleIndex, uint32_t seed,
                      const RunSettings& settings);

struct Isolation {
  double timeoutSeconds = 60.0;  // loading the library included
  // The library the child loads itself: the validator's own process never loads it.
  std::string libraryPath;
  // Where what the module prints goes, a line at a time (never into a report).
  ModuleOutput moduleOutput;
  // The label of the profile --profile holds the module to, which a Windows child chooses its
  // check among; empty: the module's own label chooses.
  std::string profileLabel;
};

// POSIX: a forked child. Windows: this executable started again for the "check" isolated
// operation (host_kit/isolated_operation.h), which finds the check by its name.
CheckRun runCheckIsolated(const Check& check, int32_t moduleIndex, uint32_t seed, const RunSettings& settings,
                          const Isolation& isolation);

// A check to run isolated against one module, with one seed.
struct IsolatedCheck {
  const Check* check = nullptr;
  int32_t moduleIndex = 0;
  uint32_t seed = 0;
};

// Each check in a child of its own, as runCheckIsolated runs one, with at most `atOnce`
// children at a time, each timed from its child's start to its end. `onFinished` hears each
// run with its place among `checks` as its child ends, which need not be their order; what the
// module prints in each goes to `moduleOutputFor` of its place (`isolation.moduleOutput` when
// that gives none).
void runChecksIsolated(const std::vector<IsolatedCheck>& checks, const RunSettings& settings,
                       const Isolation& isolation, size_t atOnce,
                       const std::function<ModuleOutput(size_t check)>& moduleOutputFor,
                       const std::function<void(size_t check, CheckRun run)>& onFinished);
