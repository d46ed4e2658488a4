// One check of a module library: a name, what it verifies, and the routine that runs it. A
// routine reports what differed through its CheckContext and goes on, so that one run names
// every difference it meets (up to a few).
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

class ModuleLibrary;

enum class CheckResult { Passed, Failed, Crashed, Timeout, Skipped };

// "PASSED", "FAILED", "CRASHED", "TIMEOUT", "SKIPPED".
const char* resultWord(CheckResult result);

class CheckContext {
 public:
  CheckContext(ModuleLibrary& library, uint32_t seed) : library(library), seed(seed), random(seed) {}

  ModuleLibrary& library;
  const uint32_t seed;
  std::mt19937 random;

  // A uniformly chosen integer in [low, high].
  int32_t pick(int32_t low, int32_t high);
  float pickSample(float low = -1.0f, float high = 1.0f);

  void fail(const std::string& what);
  // Said alongside a passing result: what the check could and could not see.
  void note(const std::string& what);
  // The check cannot run here at all; says why.
  void skip(const std::string& why);

  bool failed() const { return failureCount > 0; }
  CheckResult result() const;
  std::string message() const;

 private:
  static constexpr int keptFailures = 5;
  std::vector<std::string> failures;
  int failureCount = 0;
  std::string notes;
  std::string skipReason;
};

struct Check {
  std::string name;
  std::string summary;
  std::function<void(CheckContext&)> run;
};
