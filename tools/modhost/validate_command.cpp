/*
 * Sets up the `validate` subcommand and carries it out. Parsing fills a ValidateOptions, and the
 * command's callback hands it to validate(), which registers inputs and outputs, plans the checks,
 * and then either lists them or runs them. During a run a ConsoleListener prints progress and
 * collects the results that the JSON and JUnit reports are built from afterwards. The exit code is
 * 0 for success, 1 for failed checks, a report that can't be written or a library that breaks
 * while its labels are read, and 2 for a request that can't be carried out.
 */
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "host_kit/isolated_call.h"
#include "host_kit/module_library.h"
#include "tools/known_profiles.h"
#include "tools/modhost/commands.h"
#include "tools/modhost/module_output.h"
#include "tools/modhost/number_options.h"
#include "tools/modhost/output_files.h"
#include "tools/modhost/printable_text.h"
#include "tools/modhost/reopenable_library.h"
#include "reference_host/number_text.h"
#include "tools/modhost/windows_handover.h"
#include "validator/baseline_report.h"
#include "validator/check_list_report.h"
#include "validator/report.h"
#include "validator/validation_run.h"

namespace {

// What the command line gave. seedGiven and moduleGiven are not options themselves: the callback
// sets them from the parser's counts, because 0 is both the default and a value the user may ask
// for.
struct ValidateOptions {
  std::string library;
  uint32_t seed = 0;
  bool seedGiven = false;
  int repeat = 1;
  std::string include, exclude;
  std::string profile;
  bool list = false;
  std::string jsonFile, junitFile;
  bool strict = false;
  bool inProcess = false;
  size_t jobs = defaultValidationJobs();
  double timeoutSeconds = 60.0;
  PerformanceLimits limits;
  std::string baselineFile;
  int32_t module = 0;
  bool moduleGiven = false;
  bool allModules = false;
};

// The descriptor calls under their names on each system (no macros: `close` is a member's name
// too).
#if defined(_WIN32)
int duplicateDescriptor(int fd) { return _dup(fd); }
// Makes `to` refer to what `from` refers to, closing whatever `to` was before; `from` stays open.
int moveDescriptor(int from, int to) { return _dup2(from, to); }
int closeDescriptor(int fd) { return _close(fd); }
#else
int duplicateDescriptor(int fd) { return dup(fd); }
int moveDescriptor(int from, int to) { return dup2(from, to); }
int closeDescriptor(int fd) { return close(fd); }
#endif

// While a report goes to standard output, what the run says as it goes goes to standard error,
// so that `--json - > report.json` is JSON alone; the report itself is written after it.
class SayingOnStandardError {
 public:
  explicit SayingOnStandardError(bool wanted) {
    if (!wanted) return;
    // Text still in stdio's buffer belongs to the old standard output. Without the flush it would
    // come out on standard error after the switch.
    std::fflush(stdout);
    // A duplicate of the real standard output is the one way back to it once descriptor 1 is
    // replaced. While kept is -1 nothing has been redirected, and end() does nothing.
    kept = duplicateDescriptor(1);
    if (kept >= 0) moveDescriptor(2, 1);
  }
  // Flushes what the run has printed while descriptor 1 still leads to standard error, then puts
  // standard output back. Resetting kept makes a second call harmless, so the destructor can
  // follow an explicit end() and also covers a return before it.
  void end() {
    if (kept < 0) return;
    std::fflush(stdout);
    moveDescriptor(kept, 1);
    closeDescriptor(kept);
    kept = -1;
  }
  ~SayingOnStandardError() { end(); }

 private:
  int kept = -1;
};

// A message names what the user gave and what the library or a file holds (a pattern, a path,
// an import's name): any control byte in them is shown, never sent, so that it stays one line.
int fail(const std::string& message) {
  // The return value is the exit code for a request that can't be carried out, so a caller can
  // report and leave in one statement.
  std::fprintf(stderr, "modhost: %s\n", printableText(message, 4096).c_str());
  return 2;
}

// A report that cannot be written is a file's failure, not the command line's.
int failWriting(const std::string& message) {
  std::fprintf(stderr, "modhost: %s\n", printableText(message, 4096).c_str());
  return 1;
}

// A run that cannot start. The child reading the labels dying is the library's failure; a
// library that does not load, or a command line asking for what it lacks, is the user's.
int failPlanning(const ValidationFailure& failure, const std::string& shownPath) {
  // labelReading is set when a child process was started to read the labels and came to a bad end;
  // without it the failure is an ordinary message with exit code 2.
  if (!failure.labelReading) return fail(failure.message);
  const IsolatedOutcome& labelled = *failure.labelReading;
  // The child's last note tells how far it got: if it still says the library was being loaded, the
  // load is named as the step that failed, otherwise getModuleProperties. shownPath is printed as
  // it is because validate() has already made it printable.
  const bool loading = labelled.note == loadingLibraryNote;
  std::fprintf(stderr, "modhost: %s: %s %s: %s\n", shownPath.c_str(),
               loading ? "loading the library" : "getModuleProperties", endingVerb(labelled.ending),
               printableText(labelled.death, 1024).c_str());
  return 1;
}

// Gives for example "module 3: (not described)" for a module without a description; a label comes
// from the library, so it is made printable first.
std::string moduleHeader(const ValidatedModule& module) {
  return "module " + std::to_string(module.index) + ": " +
         (module.described ? printableText(module.label) : std::string("(not described)"));
}

// Says the run on the console as it goes and keeps what the reports are written from.
class ConsoleListener : public ValidationListener {
 public:
  // Keeps references, so the options and the path must outlive the listener; in validate() both
  // do.
  ConsoleListener(const ValidateOptions& options, const std::string& shownPath)
      : options(options), shownPath(shownPath) {}

  void onRunStart(const ValidationPlan& plan, uint32_t runSeed) override {
    // The seed comes from the run and not from the options, where it means nothing unless the user
    // gave one. The reports take it from here, so they show the seed that was really used.
    seed = runSeed;
    // Needs a plan with at least one module. Without --all-modules this first entry is the one the
    // opening line names.
    const ValidatedModule& first = plan.modules.front().module;
    if (options.allModules)
      std::printf("validating %s: %zu module%s\n", shownPath.c_str(), plan.modules.size(),
                  plan.modules.size() == 1 ? "" : "s");
    else if (options.moduleGiven)
      std::printf("validating %s, %s\n", shownPath.c_str(), moduleHeader(first).c_str());
    else
      std::printf("validating %s: %s\n", shownPath.c_str(),
                  first.described ? printableText(first.label).c_str() : "(module 0 not described)");
    std::printf("seed %u\n", static_cast<unsigned>(seed));
  }
  void onModuleStart(const ValidatedModule& module) override {
    // Recorded even when no header is printed, because the reports take their modules from this
    // list.
    reported.push_back({module.index, module.label});
    if (options.allModules) std::printf("%s\n", moduleHeader(module).c_str());
  }
  void onCheckFinished(const CheckRun& run) override {
    printRun(run, options.repeat > 1);
    // The copy outlasts the callback: the reports are written from these runs after the whole run
    // has ended.
    runs.push_back(run);
  }
  void onModuleTotals(const ValidatedModule& module, const ValidationTotals& moduleTotals) override {
    // For a single module these totals would only repeat those of the run.
    if (options.allModules) printTotals(moduleTotals, "module " + std::to_string(module.index) + ": ");
  }
  void onRunTotals(const ValidationTotals& runTotals) override {
    // Kept for the JSON report and for validate()'s exit code.
    totals = runTotals;
    printTotals(totals);
  }

  uint32_t seed = 0;
  std::vector<ReportedModule> reported;
  std::vector<CheckRun> runs;
  ValidationTotals totals;

 private:
  const ValidateOptions& options;
  const std::string& shownPath;
};

// Works from the cheapest refusal to the most expensive step: paths, baseline, library, plan,
// output files, and then the checks. Every early return before the output files are opened leaves
// them unopened.
int validate(const ValidateOptions& options) {
  std::string error;
  // The report may not overwrite the library it reports on (or anything else it reads).
  OutputFiles outputs;
  size_t jsonOutput = 0, junitOutput = 0;
  // The inputs are named before the outputs are added, so that an output which is also an input
  // can be refused.
  outputs.reads("the library", options.library);
  // The natural `--baseline last.json --json last.json` is refused like any output that is an
  // input: the run would replace the figures it is judged by.
  if (!options.baselineFile.empty())
    outputs.reads("the baseline", options.baselineFile,
                  "write the report to another file");
  if (!options.jsonFile.empty() && !outputs.add("--json", options.jsonFile, jsonOutput, error)) return fail(error);
  if (!options.junitFile.empty() && !outputs.add("--junit", options.junitFile, junitOutput, error)) return fail(error);
  const bool reports = !options.jsonFile.empty() || !options.junitFile.empty();
  Baseline baseline;
  if (!options.baselineFile.empty() && !readBaseline(options.baselineFile, baseline, error)) return fail(error);
  ValidationSettings settings;
  settings.library = options.library;
  settings.module = options.module;
  settings.allModules = options.allModules;
  settings.moduleNamed = options.moduleGiven;
  settings.profile = options.profile;
  settings.include = options.include;
  settings.exclude = options.exclude;
  settings.repeat = options.repeat;
  // When no seed was given, settings.seed is left as it was constructed, and the seed of the run
  // is learnt through onRunStart.
  if (options.seedGiven) settings.seed = options.seed;
  settings.inProcess = options.inProcess;
  settings.jobs = options.jobs;
  settings.timeoutSeconds = options.timeoutSeconds;
  // The settings point at the local baseline, which must stay alive and unchanged until the run is
  // over. A null pointer means there is nothing to compare with.
  settings.checks = {options.limits, options.baselineFile.empty() ? nullptr : &baseline, options.baselineFile};
  settings.moduleOutput = sayModuleOutput;
  // This form is for the console. The reports are given the result of shownPathOf directly.
  const std::string shownPath = printableText(ModuleLibrary::shownPathOf(options.library), 4096);

  if (std::string unopenable; !libraryCanBeReopened(options.library, unopenable))
    return fail("cannot load " + options.library + ": " + unopenable);
  if (!libraryReady(options.library)) return 2;
  ValidationFailure failure;
  ValidationPlan plan;
  if (!planValidation(settings, plan, failure)) return failPlanning(failure, shownPath);
  // Comes before the test for an empty plan, so listing with patterns that match nothing still
  // succeeds with an empty list.
  if (options.list) {
    if (!options.junitFile.empty()) return fail("--junit: --list runs no check, so there are no results to write");
    if (reports && !outputs.open(error)) return failWriting(error);
    // With the list as JSON on standard output, the text list would spoil it.
    const bool listsText = !outputs.anyOnStandardOutput();
    std::vector<ListedModule> listed;
    for (const PlannedModule& planned : plan.modules) {
      // Holds a pointer to the checks inside the plan, so the plan must not change until the
      // report has been made from `listed`.
      listed.push_back({planned.module.index, planned.module.label, &planned.checks});
      if (!listsText) continue;
      if (options.allModules) std::printf("%s\n", moduleHeader(planned.module).c_str());
      for (const Check& check : planned.checks) {
        const std::string parameters = parametersText(check.parameters);
        // A check with an empty profile is shown as belonging to the interface, and parameters
        // appear in brackets only when there are some.
        std::printf("%-32s %-11s %-12s %s%s\n", check.name.c_str(), kindWord(check.kind),
                    check.profile.empty() ? "interface" : printableText(check.profile).c_str(), check.summary.c_str(),
                    parameters.empty() ? "" : (" [" + parameters + "]").c_str());
      }
    }
    if (!options.jsonFile.empty() &&
        !outputs.write(jsonOutput, checkListReport(ModuleLibrary::shownPathOf(options.library), listed), error))
      return failWriting(error);
    if (reports && !outputs.commit(error)) return failWriting(error);
    return 0;
  }
  if (plan.checkCount() == 0) return fail("no check matches the --include and --exclude given");

  // Opened before the first check, so that a destination that can't be written ends the command at
  // once and not after a long run.
  if (reports && !outputs.open(error)) return failWriting(error);
  // Has to exist before the listener prints its first line, or that line would end up in front of
  // the report on standard output.
  SayingOnStandardError saying(outputs.anyOnStandardOutput());
  ConsoleListener listener(options, shownPath);
  // On failure the destructor of `saying` restores standard output, and the reports are neither
  // written nor committed.
  if (!runValidation(plan, settings, listener, error)) return fail(error);
  // Must come before the reports are written: until then descriptor 1 still leads to standard
  // error.
  saying.end();
  if (!options.jsonFile.empty() &&
      !outputs.write(jsonOutput,
                     jsonReport(ModuleLibrary::shownPathOf(options.library), listener.reported, listener.seed,
                                options.strict, listener.runs, listener.totals),
                     error))
    return failWriting(error);
  if (!options.junitFile.empty() &&
      !outputs.write(junitOutput,
                     junitReport(ModuleLibrary::shownPathOf(options.library), listener.reported, listener.seed,
                                 options.strict, listener.runs, options.repeat > 1),
                     error))
    return failWriting(error);
  // Committed once, after both writes, so a failure in either returns before this point.
  if (reports && !outputs.commit(error)) return failWriting(error);
  // Three warnings and no failure give 0, or 1 with --strict; a single failed check gives 1 either
  // way.
  return listener.totals.failed > 0 || (options.strict && listener.totals.warnings > 0) ? 1 : 0;
}

}  // namespace

// Known before main runs: a Windows child started for a check finds it among the checks the
// module's profile calls for before any command is set up.
[[maybe_unused]] const bool profilesRegistered = (registerKnownProfiles(), true);

void addValidateCommand(CLI::App& app, int& exitCode) {
  // Parsing happens after this function has returned, so the options live in a shared_ptr that the
  // callback holds a copy of.
  auto* command = app.add_subcommand(
      "validate", "Check a module library against the interface (and the multiplier against its own rules)");
  auto options = std::make_shared<ValidateOptions>();
  command->add_option("LIB", options->library, "module library (.so or .dll)")->required();
  // The option itself is kept because its count tells `--seed 0` apart from no seed at all.
  auto* seed = command->add_option("--seed", options->seed,
                                   "seed for the random choices; printed at the start of every run")
                   ->check(wholeBetween(0, UINT32_MAX))
                   ->option_text("N");
  command->add_option("--repeat", options->repeat, "run every check K times, with seeds N, N+1, ...")
      ->check(wholeBetween(1, 1000000))
      ->option_text("K");
  command->add_option("--include", options->include, "run only the checks whose name matches REGEX")
      ->option_text("REGEX");
  command->add_option("--exclude", options->exclude, "leave out the checks whose name matches REGEX")
      ->option_text("REGEX");
  command->add_option("--profile", options->profile,
                      "hold the module to the profile NAME (its name or label) whatever label it gives")
      ->option_text("NAME");
  command->add_flag("--list", options->list,
                    "list the checks that would run, with their kind, module profile and parameters, and run none "
                    "(with --json FILE, also as JSON)");
  command->add_flag("--strict", options->strict,
                    "count warnings (robustness and performance checks that did not pass) as failures");
  command->add_option("--json", options->jsonFile, "also write the results to FILE as JSON")->option_text("FILE");
  command->add_option("--junit", options->junitFile, "also write the results to FILE as JUnit XML")
      ->option_text("FILE");
  // Kept for its count, like the seed, and so that --all-modules can exclude it: giving both is an
  // error of the command line.
  auto* module = command->add_option("--module", options->module, "validate the library's module INDEX (default 0)")
                     ->check(wholeBetween(0, INT32_MAX))
                     ->option_text("INDEX");
  command->add_flag("--all-modules", options->allModules, "validate every module the library lists, one after another")
      ->excludes(module);
  command->add_flag("--in-process", options->inProcess, "run every check in this process (for debugging)");
  // The default is set by defaultValidationJobs() in ValidateOptions; the upper limit is the most
  // children that may be isolated at once.
  command->add_option("--jobs", options->jobs,
                      "run up to N checks' children at once (the checks that measure time run alone, after the "
                      "others; 1: every check in turn); the report is the same whatever N is")
      ->check(wholeBetween(1, static_cast<int64_t>(mostIsolatedAtOnce)))
      ->option_text("N (default: the cores, at most 4)");
  command->add_option("--timeout", options->timeoutSeconds, "seconds a check may take before it counts as hung")
      ->check(numberBetween(0.001, 1e6))
      ->option_text("SECONDS (default 60)");
  command->add_option("--budget", options->limits.budgetPercent,
                      "share of one core's real-time budget at 44.1 kHz one instance may take before "
                      "performance.budget warns")
      ->check(numberBetween(0.001, 100.0))
      ->option_text("PERCENT (default " + shortNumber(PerformanceLimits::defaultBudgetPercent) + ")");
  command->add_option("--baseline", options->baselineFile,
                      "an earlier --json report: a performance figure that grew past it by more than --tolerance "
                      "(measured again to be sure) fails its check")
      ->option_text("FILE");
  command->add_option("--tolerance", options->limits.tolerancePercent,
                      "how much a figure may grow past the --baseline's before it fails")
      ->check(numberBetween(0.0, 1e6))
      ->option_text("PERCENT (default " + shortNumber(PerformanceLimits::defaultTolerancePercent) + ")");
  // Runs once the subcommand has been parsed. seed and module are pointers to options the command
  // owns, and exitCode is captured by reference, so the caller's variable must still exist then.
  command->callback([options, seed, module, &exitCode] {
    options->seedGiven = seed->count() > 0;
    options->moduleGiven = module->count() > 0;
    exitCode = validate(*options);
  });
}
