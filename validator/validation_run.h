// A validate run from its library to its totals: which of the library's modules it covers and
// the label each gives, the checks the label's profile calls for narrowed by name, and the
// rounds that run them. It says nothing itself: a listener hears every step and shows it, so
// that the command line, its messages and its reports stay the host tool's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host_kit/isolated_call.h"
#include "validator/check.h"
#include "validator/check_runner.h"
#include "validator/report.h"

struct ValidatedModule {
  int32_t index = 0;
  bool described = false;  // getModuleProperties answered 1 for the index, with a label
  std::string label;
};

// What a run is asked, under the names of the command line's options, which its messages use.
struct ValidationSettings {
  std::string library;
  // Module `module` alone, or with `allModules` every module the library lists (module 0,
  // undescribed, when it lists none).
  int32_t module = 0;
  bool allModules = false;
  // --module was given: an index the library does not describe is then the user's mistake
  // rather than a module to report as undescribed.
  bool moduleNamed = false;
  // --profile: the name or label of the profile every module is held to, whatever label it
  // gives; empty: each module's label chooses.
  std::string profile;
  // Regular expressions on the checks' names; empty ones choose every check.
  std::string include, exclude;
  int repeat = 1;                // rounds, with seeds seed, seed + 1, ...
  std::optional<uint32_t> seed;  // none: a random one
  // Every check, and the labels, in this process: for a debugger, at the price of the run.
  bool inProcess = false;
  // The most checks' children that run at once (--jobs). A check that measures time
  // (Check::runsAlone) runs with none beside it, after the others; 1 runs every check in the
  // plan's order. Whatever it is, the listener hears the runs in the plan's order.
  size_t jobs = 1;
  double timeoutSeconds = 60.0;  // for each child, loading the library included
  RunSettings checks;
  ModuleOutput moduleOutput;  // what the module prints in a child, a line at a time
};

// Why a run cannot go ahead: a library or command line it cannot validate (the line in
// `message`), or the child reading the labels ended without them (`labelReading`, how).
struct ValidationFailure {
  std::string message;
  std::optional<IsolatedOutcome> labelReading;
};

struct PlannedModule {
  ValidatedModule module;
  std::vector<Check> checks;  // those chosen, in running order
};

struct ValidationPlan {
  std::vector<PlannedModule> modules;
  std::string profileLabel;  // the label of the profile --profile named; empty without one
  size_t checkCount() const;
};

// Reads the labels, in a child unless `inProcess`, and chooses each module's checks. A plan
// that chose no check is no failure here: listing it shows nothing, running it is refused by
// the caller.
bool planValidation(const ValidationSettings& settings, ValidationPlan& plan, ValidationFailure& failure);

// Hears a run as it goes, in order: the start, then for each module its start, every check of
// every round, and its totals; then the run's totals.
class ValidationListener {
 public:
  virtual ~ValidationListener() = default;
  virtual void onRunStart(const ValidationPlan& plan, uint32_t seed) = 0;
  virtual void onModuleStart(const ValidatedModule& module) = 0;
  virtual void onCheckFinished(const CheckRun& run) = 0;
  virtual void onModuleTotals(const ValidatedModule& module, const ValidationTotals& totals) = 0;
  virtual void onRunTotals(const ValidationTotals& totals) = 0;
};

// --jobs when not given: a child for each core up to 4, beyond which a run of tanvelle gains
// little and a machine shared with other work loses more.
size_t defaultValidationJobs();

// Runs the plan's checks, each in a child unless `inProcess`. False, with `error`, only when
// an in-process run cannot load the library, which it does after onRunStart.
bool runValidation(const ValidationPlan& plan, const ValidationSettings& settings, ValidationListener& listener,
                   std::string& error);
