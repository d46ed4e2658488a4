// One check of a module library: a name, what it verifies, and the routine that runs it. A
// routine reports what differed through its CheckContext and goes on, so that one run names
// every difference it meets (up to a few).
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

class ModuleLibrary;

enum class CheckResult { Passed, Failed, Crashed, Timeout, Skipped, Warning };

// "PASSED", "FAILED", "CRASHED", "TIMEOUT", "SKIPPED", "WARNING".
const char* resultWord(CheckResult result);

// What a check holds a module to, which decides what its failure means. A contract or profile
// check fails the run. A robustness check asks how a module answers a host that leaves the
// contract, and a performance check measures: their failures, crashes and hangs are warnings,
// since a module that does all the contract asks is correct (--strict makes them failures).
enum class CheckKind { Contract, Robustness, Profile, Performance };

// "contract", "robustness", "profile", "performance".
const char* kindWord(CheckKind kind);
bool warnsOnly(CheckKind kind);

class CheckContext {
 public:
  CheckContext(ModuleLibrary& library, int32_t moduleIndex, uint32_t seed)
      : library(library), moduleIndex(moduleIndex), seed(seed), random(seed) {}

  ModuleLibrary& library;
  // The library's module under test: every instance a check makes is of this index.
  const int32_t moduleIndex;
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
  // What the check is about to do, named so that a crash or a hang from here on says when it
  // happened ("when a second pin count larger than the first").
  void during(const std::string& what);
  std::function<void(const std::string&)> onStage;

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
  Check(std::string name, std::string summary, std::function<void(CheckContext&)> run,
        CheckKind kind = CheckKind::Contract)
      : name(std::move(name)), summary(std::move(summary)), run(std::move(run)), kind(kind) {}

  std::string name;
  std::string summary;
  std::function<void(CheckContext&)> run;
  CheckKind kind = CheckKind::Contract;
  // The label of the module profile that added the check; empty for the interface's own.
  std::string profile;
};
