// What a validation run prints, and the same as JSON for CI.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "validator/check_runner.h"

struct ValidationTotals {
  int passed = 0, failed = 0, skipped = 0;
  void add(const CheckRun& run);
};

// "PASSED   name   0.012 s", then the message indented below it. With `withSeed` (several
// rounds) the line names the round's seed.
void printRun(const CheckRun& run, bool withSeed);
// "N passed, M failed", with ", K skipped" when some were.
void printTotals(const ValidationTotals& totals);


// The results as JSON, for CI.
std::string jsonReport(const std::string& libraryPath, uint32_t seed, const std::vector<CheckRun>& runs,
                       const ValidationTotals& totals);
