// Runs one check and times it: here, in this process, or isolated in a child process so that
// a crash or hang inside the module is that check's result rather than the validator's end.
#pragma once

#include <cstdint>
#include <string>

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
};

// A robustness or performance check that failed, crashed or hung comes back as a Warning
// saying which of them happened.
CheckRun runCheckHere(const Check& check, ModuleLibrary& library, int32_t moduleIndex, uint32_t seed);

struct Isolation {
  double timeoutSeconds = 60.0;
  // How a child names the library to load again (Windows, where the child is this executable
  // started afresh; a forked child has it loaded already).
  std::string libraryPath;
};

// POSIX: a forked child. Windows: this executable started again as
// `validate LIB --module INDEX --seed N --run-check NAME --result-file FILE`, which lands in
// runCheckAsChild.
CheckRun runCheckIsolated(const Check& check, ModuleLibrary& library, int32_t moduleIndex, uint32_t seed,
                          const Isolation& isolation);

// The child's side on Windows: runs the check and writes its result to `resultFile`. A crash
// ends the process with the exception's code, which the parent reports.
void runCheckAsChild(const Check& check, ModuleLibrary& library, int32_t moduleIndex, uint32_t seed,
                     const std::string& resultFile);
