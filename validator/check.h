// One check of a module library: a name, what it verifies, and the routine that runs it. A
// routine reports what differed through its CheckContext and goes on, so that one run names
// every difference it meets (up to a few).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "validator/check_parameters.h"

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

// What a check measured, by figure name ("ns_per_sample.inputs2.block64"); a report records
// them, and a later run compares its own against them.
using Figures = std::map<std::string, double>;

// What the performance checks hold a module to; the command line may change each.
struct PerformanceLimits {
  // The share of one core's real-time budget one instance may take. A tenth lets a patch of a
  // dozen such modules run on one core; a module past it does far more per sample than a
  // signal processor of this interface should, or is stuck doing something else.
  static constexpr double defaultBudgetPercent = 10.0;
  // How far a figure may grow past a baseline's before it counts as a regression: clear of the
  // wobble of a loaded machine, well short of what a real slowdown costs.
  static constexpr double defaultTolerancePercent = 25.0;

  double budgetPercent = defaultBudgetPercent;
  double tolerancePercent = defaultTolerancePercent;
};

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
  // A failure whatever the check's kind, never softened to a warning: a figure that regressed
  // against a baseline the user asked to be held to.
  void failOutright(const std::string& what);
  bool failedOutright() const { return outrightFailure; }
  // Said alongside a passing result: what the check could and could not see.
  void note(const std::string& what);
  // The check cannot run here at all; says why.
  void skip(const std::string& why);
  // What the check is about to do, named so that a crash or a hang from here on says when it
  // happened ("when a second pin count larger than the first").
  void during(const std::string& what);
  std::function<void(const std::string&)> onStage;

  // A figure the check measured, for the report; the last value for a name counts.
  void measure(const std::string& figure, double value) { measured[figure] = value; }
  const Figures& measurements() const { return measured; }

  PerformanceLimits limits;
  // The figures an earlier report recorded for this check (--baseline): null when no baseline
  // was given, empty when it records none of this check's.
  const Figures* baseline = nullptr;

  bool failed() const { return failureCount > 0; }
  CheckResult result() const;
  std::string message() const;

 private:
  static constexpr int keptFailures = 5;
  std::vector<std::string> failures;
  int failureCount = 0;
  bool outrightFailure = false;
  Figures measured;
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
  // What it runs with, from the constants its code reads (check_parameters.h); `--list` prints
  // them, and the docs are held to them.
  CheckParameters parameters;
  // It measures time (a load's, a routine's): a run with children at once runs it with no other
  // check beside it, so that the time is the module's alone. Every performance check does.
  bool measuresTime = false;
  bool runsAlone() const { return measuresTime || kind == CheckKind::Performance; }
};
