#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <regex>
#include <string>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "host_kit/isolated_call.h"
#include "host_kit/module_library.h"
#include "multiplier_profile/multiplier_profile.h"
#include "tools/modhost/commands.h"
#include "tools/modhost/module_output.h"
#include "tools/modhost/number_options.h"
#include "tools/modhost/output_files.h"
#include "tools/modhost/printable_text.h"
#include "reference_host/number_text.h"
#include "tools/modhost/validated_modules.h"
#include "tools/modhost/windows_handover.h"
#include "validator/allocation_probe.h"
#include "validator/baseline_report.h"
#include "validator/check_list.h"
#include "validator/check_runner.h"
#include "validator/report.h"

namespace {

struct ValidateOptions {
  std::string library;
  uint32_t seed = 0;
  bool seedGiven = false;
  int repeat = 1;
  std::string include, exclude;
  bool list = false;
  std::string jsonFile, junitFile;
  bool strict = false;
  bool inProcess = false;
  double timeoutSeconds = 60.0;
  PerformanceLimits limits;
  std::string baselineFile;
  int32_t module = 0;
  bool moduleGiven = false;
  bool allModules = false;
  // A child's side of an isolated check, or of reading the label (Windows).
  std::string runCheck, resultFile;
  bool readLabel = false;
};

// The descriptor calls under their names on each system (no macros: `close` is a member's name
// too).
#if defined(_WIN32)
int duplicateDescriptor(int fd) { return _dup(fd); }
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
    std::fflush(stdout);
    kept = duplicateDescriptor(1);
    if (kept >= 0) moveDescriptor(2, 1);
  }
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

int fail(const std::string& message) {
  std::fprintf(stderr, "modhost: %s\n", message.c_str());
  return 2;
}

// A report that cannot be written is a file's failure, not the command line's.
int failWriting(const std::string& message) {
  std::fprintf(stderr, "modhost: %s\n", message.c_str());
  return 1;
}

// The regular-expression engine recurses as deep as a pattern nests, and a check's name is short:
// a longer or deeper pattern matches nothing a shorter one would not, and could end modhost on
// its stack.
constexpr size_t longestPattern = 200;
constexpr int deepestGroups = 10;

bool compile(const std::string& pattern, const char* option, std::regex& compiled, std::string& error) {
  if (pattern.size() > longestPattern) {
    error = std::string(option) + ": a pattern of " + std::to_string(pattern.size()) + " characters; at most " +
            std::to_string(longestPattern) + " are allowed";
    return false;
  }
  int depth = 0, deepest = 0;
  for (size_t k = 0; k < pattern.size(); ++k) {
    if (pattern[k] == '\\') {
      ++k;
    } else if (pattern[k] == '(') {
      deepest = std::max(deepest, ++depth);
    } else if (pattern[k] == ')') {
      --depth;
    }
  }
  if (deepest > deepestGroups) {
    error = std::string(option) + ": groups nested " + std::to_string(deepest) + " deep; at most " +
            std::to_string(deepestGroups) + " are allowed";
    return false;
  }
  try {
    compiled = std::regex(pattern, std::regex::ECMAScript);
    return true;
  } catch (const std::regex_error&) {
    error = std::string(option) + ": not a regular expression: " + pattern;
    return false;
  }
}

int validate(const ValidateOptions& options) {
  std::string error;
  // The report may not overwrite the library it reports on (or anything else it reads).
  OutputFiles outputs;
  size_t jsonOutput = 0, junitOutput = 0;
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
  const RunSettings settings{options.limits, options.baselineFile.empty() ? nullptr : &baseline,
                             options.baselineFile};
  const std::string shownPath = printableText(ModuleLibrary::shownPathOf(options.library), 4096);

  // The labels decide which profile's checks run. Reading them is the library's first code to
  // run for the validator, loading included, so it runs in a child like every check; the
  // validator's own process never loads the library (but with --in-process, for a debugger).
  const auto readModules = [&]() -> nlohmann::json {
    noteIsolated(loadingLibraryNote);
    std::string loadError;
    const auto library = ModuleLibrary::load(options.library, loadError);
    if (!library) return {{"error", loadError}};
    noteIsolated("reading the modules' properties");
    return encodeSelection(selectModules(*library, options.allModules, options.module));
  };
  if (!options.resultFile.empty()) prepareIsolatedChild(options.resultFile);  // a child on Windows
  else if (!libraryReady(options.library)) return 2;
  if (options.readLabel) {
    answerIsolated(readModules());
    return 0;
  }
  // A child running one check is isolated already.
  IsolatedOutcome labelled;
  if (!options.runCheck.empty() || options.inProcess) {
    labelled.result = readModules();
  } else {
    std::vector<std::string> childArguments = {"validate", options.library, "--read-label"};
    if (options.allModules)
      childArguments.push_back("--all-modules");
    else
      childArguments.insert(childArguments.end(), {"--module", std::to_string(options.module)});
    labelled = runIsolated(readModules, {options.timeoutSeconds, false}, childArguments, {sayModuleOutput, nullptr});
  }
  if (labelled.ending != IsolatedOutcome::Ending::Returned) {
    const bool loading = labelled.note == loadingLibraryNote;
    std::fprintf(stderr, "modhost: %s: %s %s: %s\n", shownPath.c_str(),
                 loading ? "loading the library" : "getModuleProperties", endingVerb(labelled.ending),
                 labelled.death.c_str());
    return 1;
  }
  if (labelled.result.contains("error") && labelled.result["error"].is_string())
    return fail(labelled.result["error"].get<std::string>());
  ModuleSelection selection;
  if (!decodeSelection(labelled.result, selection)) return fail("the modules read in a child process came back garbled");
  if (options.moduleGiven && options.runCheck.empty() && !selection.modules.front().described)
    return fail("--module " + std::to_string(options.module) + ": " + describedRange(selection.listed));
  // One section per module, each with the checks its label calls for.
  struct Section {
    ValidatedModule module;
    std::vector<Check> checks;
    std::vector<size_t> chosen;
  };
  std::vector<Section> sections;
  for (const ValidatedModule& module : selection.modules) sections.push_back({module, checksFor(module.label), {}});

  if (!options.runCheck.empty()) {
    for (const Check& check : sections.front().checks)
      if (check.name == options.runCheck) {
        runCheckAsChild(check, options.module, options.seed, settings, options.library, options.resultFile);
        return 0;
      }
    return fail("no check named " + options.runCheck);
  }

  std::regex include, exclude;
  if (!options.include.empty() && !compile(options.include, "--include", include, error)) return fail(error);
  if (!options.exclude.empty() && !compile(options.exclude, "--exclude", exclude, error)) return fail(error);
  size_t chosenCount = 0;
  for (Section& section : sections) {
    for (size_t k = 0; k < section.checks.size(); ++k) {
      const std::string& name = section.checks[k].name;
      if (!options.include.empty() && !std::regex_search(name, include)) continue;
      if (!options.exclude.empty() && std::regex_search(name, exclude)) continue;
      section.chosen.push_back(k);
    }
    chosenCount += section.chosen.size();
  }
  const auto moduleHeader = [](const ValidatedModule& module) {
    return "module " + std::to_string(module.index) + ": " +
           (module.described ? printableText(module.label) : std::string("(not described)"));
  };
  if (options.list) {
    for (const Section& section : sections) {
      if (options.allModules) std::printf("%s\n", moduleHeader(section.module).c_str());
      for (size_t k : section.chosen) {
        const Check& check = section.checks[k];
        std::printf("%-32s %-11s %-12s %s\n", check.name.c_str(), kindWord(check.kind),
                    check.profile.empty() ? "interface" : printableText(check.profile).c_str(), check.summary.c_str());
      }
    }
    return 0;
  }
  if (chosenCount == 0) return fail("no check matches the --include and --exclude given");

  if (reports && !outputs.open(error)) return failWriting(error);
  SayingOnStandardError saying(outputs.anyOnStandardOutput());
  const uint32_t seed = options.seedGiven ? options.seed : std::random_device{}();
  const ValidatedModule& first = sections.front().module;
  if (options.allModules)
    std::printf("validating %s: %zu module%s\n", shownPath.c_str(), sections.size(), sections.size() == 1 ? "" : "s");
  else if (options.moduleGiven)
    std::printf("validating %s, %s\n", shownPath.c_str(), moduleHeader(first).c_str());
  else
    std::printf("validating %s: %s\n", shownPath.c_str(),
                first.described ? printableText(first.label).c_str() : "(module 0 not described)");
  std::printf("seed %u\n", static_cast<unsigned>(seed));
  const Isolation isolation{options.timeoutSeconds, options.library, sayModuleOutput};
  // Only a run the user asked to keep in this process loads the library here.
  std::unique_ptr<ModuleLibrary> library;
  if (options.inProcess && !(library = ModuleLibrary::load(options.library, error))) return fail(error);
  if (library) AllocationProbe::watchLibrary(library->systemHandle());
  std::vector<CheckRun> runs;
  std::vector<ReportedModule> reported;
  ValidationTotals totals;
  for (const Section& section : sections) {
    const int32_t index = section.module.index;
    reported.push_back({index, section.module.label});
    if (options.allModules) std::printf("%s\n", moduleHeader(section.module).c_str());
    ValidationTotals moduleTotals;
    for (int round = 0; round < options.repeat; ++round) {
      const uint32_t roundSeed = seed + static_cast<uint32_t>(round);
      for (size_t k : section.chosen) {
        const Check& check = section.checks[k];
        CheckRun run = options.inProcess ? runCheckHere(check, *library, index, roundSeed, settings)
                                         : runCheckIsolated(check, index, roundSeed, settings, isolation);
        printRun(run, options.repeat > 1);
        totals.add(run);
        moduleTotals.add(run);
        runs.push_back(std::move(run));
      }
    }
    if (options.allModules) printTotals(moduleTotals, "module " + std::to_string(index) + ": ");
  }
  printTotals(totals);
  saying.end();
  if (!options.jsonFile.empty() &&
      !outputs.write(jsonOutput, jsonReport(ModuleLibrary::shownPathOf(options.library), reported, seed, options.strict, runs, totals), error))
    return failWriting(error);
  if (!options.junitFile.empty() &&
      !outputs.write(junitOutput,
                     junitReport(ModuleLibrary::shownPathOf(options.library), reported, seed, options.strict, runs, options.repeat > 1),
                     error))
    return failWriting(error);
  if (reports && !outputs.commit(error)) return failWriting(error);
  return totals.failed > 0 || (options.strict && totals.warnings > 0) ? 1 : 0;
}

}  // namespace

void addValidateCommand(CLI::App& app, int& exitCode) {
  registerMultiplierProfile();
  auto* command = app.add_subcommand(
      "validate", "Check a module library against the interface (and the multiplier against its own rules)");
  auto options = std::make_shared<ValidateOptions>();
  command->add_option("LIB", options->library, "module library (.so or .dll)")->required();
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
  command->add_flag("--list", options->list,
                    "list the checks that would run, with their kind and module profile, and run none");
  command->add_flag("--strict", options->strict,
                    "count warnings (robustness and performance checks that did not pass) as failures");
  command->add_option("--json", options->jsonFile, "also write the results to FILE as JSON")->option_text("FILE");
  command->add_option("--junit", options->junitFile, "also write the results to FILE as JUnit XML")
      ->option_text("FILE");
  auto* module = command->add_option("--module", options->module, "validate the library's module INDEX (default 0)")
                     ->check(wholeBetween(0, INT32_MAX))
                     ->option_text("INDEX");
  command->add_flag("--all-modules", options->allModules, "validate every module the library lists, one after another")
      ->excludes(module);
  command->add_flag("--in-process", options->inProcess, "run every check in this process (for debugging)");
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
  // How a check isolated in a child process reaches the child on Windows; not for users.
  command->add_option("--run-check", options->runCheck)->group("");
  command->add_option("--result-file", options->resultFile)->group("");
  command->add_flag("--read-label", options->readLabel)->group("");
  command->callback([options, seed, module, &exitCode] {
    options->seedGiven = seed->count() > 0;
    options->moduleGiven = module->count() > 0;
    exitCode = validate(*options);
  });
}
