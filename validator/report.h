// What a validation run prints, and the same as JSON for CI.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "validator/check_runner.h"

struct ValidationTotals {
  int passed = 0, failed = 0, skipped = 0, warnings = 0;
  void add(const CheckRun& run);
};

// "PASSED   name   0.012 s", then the message indented below it. With `withSeed` (several
// rounds) the line names the round's seed.
void printRun(const CheckRun& run, bool withSeed);
// "N passed, M failed", then ", K warnings" and ", K skipped" when there were some; after
// `prefix` ("module 1: ").
void printTotals(const ValidationTotals& totals, const std::string& prefix = "");

// A module the run validated, in the order of the run.
struct ReportedModule {
  int32_t index;
  std::string label;  // empty when the module gave none
};

// The results as JSON, for CI: every check names the module it ran against.
std::string jsonReport(const std::string& libraryPath, const std::vector<ReportedModule>& modules, uint32_t seed,
                       bool strict, const std::vector<CheckRun>& runs, const ValidationTotals& totals);

// The results as JUnit XML: one testsuite per module, one testcase per check run. A warning is
// a failure under `strict`, and otherwise said in the testcase's system-out, so that CI passes
// it.
std::string junitReport(const std::string& libraryPath, const std::vector<ReportedModule>& modules, uint32_t seed,
                        bool strict, const std::vector<CheckRun>& runs, bool withSeed);
