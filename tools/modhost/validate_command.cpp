#include <cstdio>
#include <memory>
#include <random>
#include <regex>
#include <string>

#include "host_kit/isolated_call.h"
#include "host_kit/module_library.h"
#include "multiplier/expectations/multiplier_profile.h"
#include "tools/modhost/commands.h"
#include "tools/modhost/number_options.h"
#include "tools/modhost/output_files.h"
#include "tools/modhost/printable_text.h"
#include "reference_host/number_text.h"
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
  // A child's side of an isolated check, or of reading the label (Windows).
  std::string runCheck, resultFile;
  bool readLabel = false;
};

int fail(const std::string& message) {
  std::fprintf(stderr, "modhost: %s\n", message.c_str());
  return 2;
}

bool compile(const std::string& pattern, const char* option, std::regex& compiled, std::string& error) {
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
                  "the run reads the baseline, so write its report to another file (and replace the baseline "
                  "with it afterwards, if it is to be the next one)");
  if (!options.jsonFile.empty() && !outputs.add("--json", options.jsonFile, jsonOutput, error)) return fail(error);
  if (!options.junitFile.empty() && !outputs.add("--junit", options.junitFile, junitOutput, error)) return fail(error);
  const bool reports = !options.jsonFile.empty() || !options.junitFile.empty();
  Baseline baseline;
  if (!options.baselineFile.empty() && !readBaseline(options.baselineFile, baseline, error)) return fail(error);
  const RunSettings settings{options.limits, options.baselineFile.empty() ? nullptr : &baseline,
                             options.baselineFile};
  auto library = ModuleLibrary::load(options.library, error);
  if (!library) return fail(error);
  AllocationProbe::watchLibrary(library->systemHandle());

  // The label decides which profile's checks run; reading it is the library's first code to
  // run for the validator, so it runs isolated like every check.
  const auto readLabel = [&] {
    ModuleProperties properties{};
    const bool described = library->getModuleProperties(0, &properties) == 1 && properties.label != nullptr;
    return described ? "+" + std::string(properties.label) : std::string("-");
  };
  if (options.readLabel) {  // the child's side on Windows
    prepareIsolatedChild(options.resultFile);
    answerIsolated(options.resultFile, readLabel());
    return 0;
  }
  // A child running one check is isolated already.
  IsolatedOutcome labelled;
  if (!options.runCheck.empty())
    labelled.text = readLabel();
  else
    labelled = runIsolated(readLabel, options.timeoutSeconds, {"validate", options.library, "--read-label"});
  if (labelled.ending != IsolatedOutcome::Ending::Returned) {
    std::fprintf(stderr, "modhost: %s: getModuleProperties %s: %s\n", printableText(library->path(), 4096).c_str(),
                 labelled.ending == IsolatedOutcome::Ending::TimedOut ? "hung" : "crashed", labelled.death.c_str());
    return 1;
  }
  const bool described = !labelled.text.empty() && labelled.text[0] == '+';
  const std::string label = described ? labelled.text.substr(1) : "";
  const std::vector<Check> all = checksFor(label);

  if (!options.runCheck.empty()) {
    for (const Check& check : all)
      if (check.name == options.runCheck) {
        runCheckAsChild(check, *library, options.seed, settings, options.resultFile);
        return 0;
      }
    return fail("no check named " + options.runCheck);
  }

  std::regex include, exclude;
  if (!options.include.empty() && !compile(options.include, "--include", include, error)) return fail(error);
  if (!options.exclude.empty() && !compile(options.exclude, "--exclude", exclude, error)) return fail(error);
  std::vector<const Check*> chosen;
  for (const Check& check : all) {
    if (!options.include.empty() && !std::regex_search(check.name, include)) continue;
    if (!options.exclude.empty() && std::regex_search(check.name, exclude)) continue;
    chosen.push_back(&check);
  }
  if (options.list) {
    for (const Check* check : chosen)
      std::printf("%-32s %-11s %-12s %s\n", check->name.c_str(), kindWord(check->kind),
                  check->profile.empty() ? "interface" : printableText(check->profile).c_str(), check->summary.c_str());
    return 0;
  }
  if (chosen.empty()) return fail("no check matches the --include and --exclude given");

  if (reports && !outputs.open(error)) return fail(error);
  const uint32_t seed = options.seedGiven ? options.seed : std::random_device{}();
  std::printf("validating %s: %s\n", printableText(library->path(), 4096).c_str(),
              described ? printableText(label).c_str() : "(module 0 not described)");
  std::printf("seed %u\n", static_cast<unsigned>(seed));
  const Isolation isolation{options.timeoutSeconds, options.library};
  std::vector<CheckRun> runs;
  ValidationTotals totals;
  for (int round = 0; round < options.repeat; ++round) {
    const uint32_t roundSeed = seed + static_cast<uint32_t>(round);
    for (const Check* check : chosen) {
      CheckRun run = options.inProcess ? runCheckHere(*check, *library, roundSeed, settings)
                                       : runCheckIsolated(*check, *library, roundSeed, settings, isolation);
      printRun(run, options.repeat > 1);
      totals.add(run);
      runs.push_back(std::move(run));
    }
  }
  printTotals(totals);
  if (!options.jsonFile.empty() &&
      !outputs.write(jsonOutput, jsonReport(library->path(), seed, options.strict, runs, totals), error))
    return fail(error);
  if (!options.junitFile.empty() &&
      !outputs.write(junitOutput,
                     junitReport(library->path(), label, seed, options.strict, runs, totals, options.repeat > 1),
                     error))
    return fail(error);
  if (reports && !outputs.commit(error)) return fail(error);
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
  command->callback([options, seed, &exitCode] {
    options->seedGiven = seed->count() > 0;
    exitCode = validate(*options);
  });
}
