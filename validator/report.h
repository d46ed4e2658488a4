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
// "N passed, M failed", then ", K warnings" and ", K skipped" when there were some.
void printTotals(const ValidationTotals& totals);


// The results as JSON, for CI.
std::string jsonReport(const std::string& libraryPath, uint32_t seed, bool strict, const std::vector<CheckRun>& runs,
                       const ValidationTotals& totals);

// The results as JUnit XML: one testcase per check run. A warning is a failure under
// `strict`, and otherwise said in the testcase's system-out, so that CI passes it.
std::string junitReport(const std::string& libraryPath, const std::string& label, uint32_t seed, bool strict,
                        const std::vector<CheckRun>& runs, const ValidationTotals& totals, bool withSeed);
