#include "validator/validation_run.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "host_kit/isolated_operation.h"
#include "host_kit/module_library.h"
#include "validator/allocation_probe.h"
#include "validator/check_list.h"

namespace {

// Holds at least one module once selectModules or a successful decodeSelection has filled it;
// callers rely on that when they take front() without a test.
struct ModuleSelection {
  int32_t listed = 0;  // how many modules getModuleProperties lists (indexes 0, 1, ...)
  std::vector<ValidatedModule> modules;
};

ValidatedModule readModule(const ModuleLibrary& library, int32_t index) {
  ModuleProperties properties{};
  ValidatedModule module;
  module.index = index;
  // The properties start zeroed, so a label the library leaves unset reads as null and the module
  // counts as undescribed, with an empty label.
  module.described = library.getModuleProperties(index, &properties) == 1 && properties.label != nullptr;
  if (module.described) module.label = boundedLabel(properties.label);
  return module;
}

ModuleSelection selectModules(const ModuleLibrary& library, bool allModules, int32_t index) {
  ModuleSelection selection;
  const std::vector<LibraryModule> listed = library.listModules();
  selection.listed = static_cast<int32_t>(listed.size());
  if (!allModules) {
    selection.modules.push_back(readModule(library, index));
  } else {
    for (const LibraryModule& module : listed) selection.modules.push_back(readModule(library, module.index));
    // A library that lists nothing still yields one entry, for index 0, so that the selection is
    // never empty.
    if (selection.modules.empty()) selection.modules.push_back(readModule(library, 0));
  }
  return selection;
}

// Which modules to read the labels of.
struct LabelsRequest {
  std::string library;
  bool allModules = false;
  int32_t module = 0;

  nlohmann::json toJson() const { return {{"library", library}, {"allModules", allModules}, {"module", module}}; }
  static std::optional<LabelsRequest> fromJson(const nlohmann::json& record) {
    const auto library = record.find("library"), all = record.find("allModules"), module = record.find("module");
    if (library == record.end() || !library->is_string() || all == record.end() || !all->is_boolean() ||
        module == record.end() || !module->is_number_integer())
      return std::nullopt;
    return LabelsRequest{library->get<std::string>(), all->get<bool>(), module->get<int32_t>()};
  }
};

// The labels, or why the library gave none. They cross back from the child as a record, which
// module code may have written over before the child wrote it: decoding refuses anything that
// is no selection.
struct LabelsResult {
  std::string error;  // the library did not load
  ModuleSelection selection;

  nlohmann::json toJson() const {
    if (!error.empty()) return {{"error", error}};
    nlohmann::json modules = nlohmann::json::array();
    for (const ValidatedModule& module : selection.modules)
      modules.push_back({{"index", module.index}, {"described", module.described}, {"label", module.label}});
    return {{"listed", selection.listed}, {"modules", modules}};
  }
  static std::optional<LabelsResult> fromJson(const nlohmann::json& record) {
    LabelsResult result;
    if (const auto error = record.find("error"); error != record.end() && error->is_string()) {
      result.error = error->get<std::string>();
      return result;
    }
    const auto listed = record.find("listed");
    const auto modules = record.find("modules");
    if (listed == record.end() || !listed->is_number_integer() || modules == record.end() || !modules->is_array() ||
        modules->empty())
      return std::nullopt;
    result.selection.listed = listed->get<int32_t>();
    for (const nlohmann::json& entry : *modules) {
      const auto index = entry.find("index");
      const auto described = entry.find("described");
      const auto label = entry.find("label");
      if (index == entry.end() || !index->is_number_integer() || described == entry.end() ||
          !described->is_boolean() || label == entry.end() || !label->is_string())
        return std::nullopt;
      result.selection.modules.push_back({index->get<int32_t>(), described->get<bool>(), label->get<std::string>()});
    }
    return result;
  }
};

// Takes a count, not a last index: 3 gives "modules 0 to 2".
std::string describedRange(int32_t listed) {
  if (listed <= 0) return "the library describes no module";
  if (listed == 1) return "the library describes only module 0";
  return "the library describes modules 0 to " + std::to_string(listed - 1);
}

// Reading the labels is the library's first code to run for the validator, loading included,
// so it is the work of a child like every check.
LabelsResult readLabelsLoaded(const LabelsRequest& request) {
  noteIsolated(loadingLibraryNote);
  LabelsResult result;
  const auto library = ModuleLibrary::load(request.library, result.error);
  if (!library) {
    if (result.error.empty()) result.error = "cannot load " + request.library;
    return result;
  }
  noteIsolated("reading the modules' properties");
  result.selection = selectModules(*library, request.allModules, request.module);
  return result;
}

const IsolatedOperation<LabelsRequest, LabelsResult> labelReading("labels", readLabelsLoaded);

// In a child, unless the run stays in this process, which loads the library here anyway.
bool readLabels(const ValidationSettings& settings, ModuleSelection& selection, ValidationFailure& failure) {
  const LabelsRequest request{settings.library, settings.allModules, settings.module};
  std::optional<LabelsResult> labels;
  if (settings.inProcess) {
    labels = readLabelsLoaded(request);
  } else {
    auto labelled = labelReading.run(request, {settings.timeoutSeconds, false}, {settings.moduleOutput, nullptr});
    if (labelled.unreadable) {
      failure.message = "the modules read in a child process came back garbled";
      return false;
    }
    if (!labelled.result) {
      failure.labelReading = std::move(labelled.ending);
      return false;
    }
    labels = std::move(labelled.result);
  }
  if (!labels->error.empty()) {
    failure.message = labels->error;
    return false;
  }
  selection = std::move(labels->selection);
  return true;
}

// The filters are RE2's syntax, matched by its automata: time linear in the name whatever the
// pattern, with no backtracking to blow up and no recursion as deep as the pattern nests. The
// bounds keep the compiled program (and the message naming a bad pattern) small; a check's name
// is short, so a longer or deeper pattern matches nothing a shorter one would not.
constexpr size_t longestPattern = 200;
constexpr int deepestGroups = 10;
constexpr int64_t largestProgramBytes = 1 << 20;

int groupDepth(const std::string& pattern) {
  int depth = 0, deepest = 0;
  for (size_t k = 0; k < pattern.size(); ++k) {
    if (pattern[k] == '\\') ++k;
    else if (pattern[k] == '(') deepest = std::max(deepest, ++depth);
    else if (pattern[k] == ')') --depth;
  }
  return deepest;
}

std::unique_ptr<RE2> compile(const std::string& pattern, const char* option, std::string& error) {
  if (pattern.size() > longestPattern) {
    error = std::string(option) + ": a pattern of " + std::to_string(pattern.size()) + " characters; at most " +
            std::to_string(longestPattern) + " are allowed";
    return nullptr;
  }
  if (const int deepest = groupDepth(pattern); deepest > deepestGroups) {
    error = std::string(option) + ": groups nested " + std::to_string(deepest) + " deep; at most " +
            std::to_string(deepestGroups) + " are allowed";
    return nullptr;
  }
  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(largestProgramBytes);
  auto compiled = std::make_unique<RE2>(pattern, options);
  if (!compiled->ok()) {
    // RE2's reason quotes the pattern's part it stopped at: one line, escaped with the rest.
    error = std::string(option) + ": not a regular expression (" + compiled->error() + "): " + pattern;
    return nullptr;
  }
  return compiled;
}

bool matches(const RE2* filter, const std::string& name) {
  return filter != nullptr && RE2::PartialMatch(name, *filter);
}

}  // namespace

// Counts one round only; the repeat setting is not multiplied in.
size_t ValidationPlan::checkCount() const {
  size_t count = 0;
  for (const PlannedModule& planned : modules) count += planned.checks.size();
  return count;
}

bool planValidation(const ValidationSettings& settings, ValidationPlan& plan, ValidationFailure& failure) {
  plan = {};
  failure = {};
  if (!settings.profile.empty()) {
    const ModuleProfile* profile = findProfile(settings.profile);
    if (profile == nullptr) {
      failure.message = "--profile " + settings.profile + ": no such profile; registered: " + registeredProfilesText();
      return false;
    }
    plan.profileLabel = profile->label;
  }
  ModuleSelection selection;
  if (!readLabels(settings, selection, failure)) return false;
  if (settings.moduleNamed && !selection.modules.front().described) {
    failure.message = "--module " + std::to_string(settings.module) + ": " + describedRange(selection.listed);
    return false;
  }
  std::unique_ptr<RE2> include, exclude;
  if (!settings.include.empty() && !(include = compile(settings.include, "--include", failure.message))) return false;
  if (!settings.exclude.empty() && !(exclude = compile(settings.exclude, "--exclude", failure.message))) return false;
  for (const ValidatedModule& module : selection.modules) {
    PlannedModule planned{module, {}};
    for (Check& check : checksFor(module.label, plan.profileLabel)) {
      if (include && !matches(include.get(), check.name)) continue;
      if (matches(exclude.get(), check.name)) continue;
      planned.checks.push_back(std::move(check));
    }
    plan.modules.push_back(std::move(planned));
  }
  return true;
}

size_t defaultValidationJobs() {
  constexpr size_t mostByDefault = 4;
  return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, mostByDefault);
}

namespace {

// Tells the listener the runs in the plan's order, whatever order they finish in: each module's
// start, its checks round by round, its totals, and what the module printed in each check just
// before that check's result, as a run one check at a time would.
class RunsInOrder {
 public:
  RunsInOrder(const ValidationPlan& plan, const ValidationSettings& settings, ValidationListener& listener,
              std::vector<size_t> moduleEnds)
      : plan(plan), settings(settings), listener(listener), moduleEnds(std::move(moduleEnds)),
        finished(this->moduleEnds.empty() ? 0 : this->moduleEnds.back()), held(finished.size()),
        heldBytes(finished.size(), 0) {
    tell();
  }

  void finish(size_t run, CheckRun checked) {
    finished[run] = std::move(checked);
    tell();
  }

  // Where the module's lines in a run go: on to the user once that run is the next one told,
  // held until then (up to a bound: past it a flood goes on at once, out of its place).
  ModuleOutput outputOf(size_t run) {
    return [this, run](const std::string& line) {
      if (run == next || heldBytes[run] > mostHeldBytes) {
        if (settings.moduleOutput) settings.moduleOutput(line);
        return;
      }
      heldBytes[run] += line.size();
      held[run].push_back(line);
    };
  }

  const ValidationTotals& runTotals() const { return totals; }

 private:
  static constexpr size_t mostHeldBytes = 64 * 1024;

  void tell() {
    while (module < plan.modules.size()) {
      if (!moduleTold) {
        listener.onModuleStart(plan.modules[module].module);
        moduleTold = true;
      }
      if (next < moduleEnds[module]) {
        for (const std::string& line : held[next])
          if (settings.moduleOutput) settings.moduleOutput(line);
        held[next].clear();
        if (!finished[next]) return;
        totals.add(*finished[next]);
        moduleTotals.add(*finished[next]);
        listener.onCheckFinished(*finished[next]);
        finished[next].reset();
        ++next;
        continue;
      }
      listener.onModuleTotals(plan.modules[module].module, moduleTotals);
      moduleTotals = {};
      moduleTold = false;
      ++module;
    }
  }

  const ValidationPlan& plan;
  const ValidationSettings& settings;
  ValidationListener& listener;
  const std::vector<size_t> moduleEnds;  // where each module's runs end among all the runs
  std::vector<std::optional<CheckRun>> finished;
  std::vector<std::vector<std::string>> held;
  std::vector<size_t> heldBytes;
  size_t module = 0, next = 0;
  bool moduleTold = false;
  ValidationTotals totals, moduleTotals;
};

void runInProcess(const ValidationPlan& plan, const ValidationSettings& settings, ValidationListener& listener,
                  ModuleLibrary& library, uint32_t seed, ValidationTotals& totals) {
  for (const PlannedModule& planned : plan.modules) {
    listener.onModuleStart(planned.module);
    ValidationTotals moduleTotals;
    for (int round = 0; round < settings.repeat; ++round)
      for (const Check& check : planned.checks) {
        const CheckRun run =
            runCheckHere(check, library, planned.module.index, seed + static_cast<uint32_t>(round), settings.checks);
        totals.add(run);
        moduleTotals.add(run);
        listener.onCheckFinished(run);
      }
    listener.onModuleTotals(planned.module, moduleTotals);
  }
}

// Every run of the plan in its order: module by module, round by round, check by check.
std::vector<IsolatedCheck> plannedRuns(const ValidationPlan& plan, const ValidationSettings& settings, uint32_t seed,
                                       std::vector<size_t>& moduleEnds) {
  std::vector<IsolatedCheck> runs;
  for (const PlannedModule& planned : plan.modules) {
    for (int round = 0; round < settings.repeat; ++round)
      for (const Check& check : planned.checks)
        runs.push_back({&check, planned.module.index, seed + static_cast<uint32_t>(round)});
    moduleEnds.push_back(runs.size());
  }
  return runs;
}

void runIsolated(const ValidationPlan& plan, const ValidationSettings& settings, ValidationListener& listener,
                 uint32_t seed, ValidationTotals& totals) {
  const Isolation isolation{settings.timeoutSeconds, settings.library, settings.moduleOutput, plan.profileLabel};
  std::vector<size_t> moduleEnds;
  const std::vector<IsolatedCheck> runs = plannedRuns(plan, settings, seed, moduleEnds);
  RunsInOrder inOrder(plan, settings, listener, std::move(moduleEnds));
  // A batch of runs by their places among all of them, `atOnce` children at a time.
  const auto runBatch = [&](const std::vector<size_t>& places, size_t atOnce) {
    std::vector<IsolatedCheck> batch;
    for (size_t place : places) batch.push_back(runs[place]);
    runChecksIsolated(
        batch, settings.checks, isolation, atOnce, [&](size_t k) { return inOrder.outputOf(places[k]); },
        [&](size_t k, CheckRun run) { inOrder.finish(places[k], std::move(run)); });
  };
  std::vector<size_t> together, alone;
  for (size_t place = 0; place < runs.size(); ++place)
    (settings.jobs > 1 && runs[place].check->runsAlone() ? alone : together).push_back(place);
  runBatch(together, settings.jobs);
  runBatch(alone, 1);
  totals = inOrder.runTotals();
}

}  // namespace

bool runValidation(const ValidationPlan& plan, const ValidationSettings& settings, ValidationListener& listener,
                   std::string& error) {
  const uint32_t seed = settings.seed ? *settings.seed : std::random_device{}();
  listener.onRunStart(plan, seed);
  ValidationTotals totals;
  if (settings.inProcess) {
    // Only a run asked to stay in this process loads the library here.
    const std::unique_ptr<ModuleLibrary> library = ModuleLibrary::load(settings.library, error);
    if (!library) return false;
    AllocationProbe::watchLibrary(library->systemHandle());
    runInProcess(plan, settings, listener, *library, seed, totals);
  } else {
    runIsolated(plan, settings, listener, seed, totals);
  }
  listener.onRunTotals(totals);
  return true;
}
