#include "validator/validation_run.h"

#include <algorithm>
#include <memory>
#include <random>
#include <utility>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "host_kit/module_library.h"
#include "validator/allocation_probe.h"
#include "validator/check_list.h"

namespace {

struct ModuleSelection {
  int32_t listed = 0;  // how many modules getModuleProperties lists (indexes 0, 1, ...)
  std::vector<ValidatedModule> modules;
};

ValidatedModule readModule(const ModuleLibrary& library, int32_t index) {
  ModuleProperties properties{};
  ValidatedModule module;
  module.index = index;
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
    if (selection.modules.empty()) selection.modules.push_back(readModule(library, 0));
  }
  return selection;
}

// The labels cross back from the child as a record, which module code may have written over
// before the child wrote it: decoding refuses anything that is no selection.
nlohmann::json encodeSelection(const ModuleSelection& selection) {
  nlohmann::json modules = nlohmann::json::array();
  for (const ValidatedModule& module : selection.modules)
    modules.push_back({{"index", module.index}, {"described", module.described}, {"label", module.label}});
  return {{"listed", selection.listed}, {"modules", modules}};
}

bool decodeSelection(const nlohmann::json& record, ModuleSelection& selection) {
  selection = {};
  const auto listed = record.find("listed");
  const auto modules = record.find("modules");
  if (listed == record.end() || !listed->is_number_integer() || modules == record.end() || !modules->is_array() ||
      modules->empty())
    return false;
  selection.listed = listed->get<int32_t>();
  for (const nlohmann::json& entry : *modules) {
    const auto index = entry.find("index");
    const auto described = entry.find("described");
    const auto label = entry.find("label");
    if (index == entry.end() || !index->is_number_integer() || described == entry.end() ||
        !described->is_boolean() || label == entry.end() || !label->is_string())
      return false;
    selection.modules.push_back({index->get<int32_t>(), described->get<bool>(), label->get<std::string>()});
  }
  return true;
}

std::string describedRange(int32_t listed) {
  if (listed <= 0) return "the library describes no module";
  if (listed == 1) return "the library describes only module 0";
  return "the library describes modules 0 to " + std::to_string(listed - 1);
}

// Reading the labels is the library's first code to run for the validator, loading included,
// so it is the work of a child like every check.
nlohmann::json labelRecord(const ValidationSettings& settings) {
  noteIsolated(loadingLibraryNote);
  std::string loadError;
  const auto library = ModuleLibrary::load(settings.library, loadError);
  if (!library) return {{"error", loadError}};
  noteIsolated("reading the modules' properties");
  return encodeSelection(selectModules(*library, settings.allModules, settings.module));
}

// `isolated`: whether to read them in a child; a child running one check is isolated already,
// and an in-process run loads the library here anyway.
bool readLabels(const ValidationSettings& settings, bool isolated, ModuleSelection& selection,
                ValidationFailure& failure) {
  IsolatedOutcome labelled;
  if (!isolated) {
    labelled.result = labelRecord(settings);
  } else {
    std::vector<std::string> childArguments = {"validate", settings.library, "--read-label"};
    if (settings.allModules)
      childArguments.push_back("--all-modules");
    else
      childArguments.insert(childArguments.end(), {"--module", std::to_string(settings.module)});
    labelled = runIsolated([&] { return labelRecord(settings); }, {settings.timeoutSeconds, false}, childArguments,
                           {settings.moduleOutput, nullptr});
  }
  if (labelled.ending != IsolatedOutcome::Ending::Returned) {
    failure.labelReading = std::move(labelled);
    return false;
  }
  if (labelled.result.contains("error") && labelled.result["error"].is_string()) {
    failure.message = labelled.result["error"].get<std::string>();
    return false;
  }
  if (!decodeSelection(labelled.result, selection)) {
    failure.message = "the modules read in a child process came back garbled";
    return false;
  }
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

size_t ValidationPlan::checkCount() const {
  size_t count = 0;
  for (const PlannedModule& planned : modules) count += planned.checks.size();
  return count;
}

bool planValidation(const ValidationSettings& settings, ValidationPlan& plan, ValidationFailure& failure) {
  plan = {};
  failure = {};
  ModuleSelection selection;
  if (!readLabels(settings, !settings.inProcess, selection, failure)) return false;
  if (settings.moduleNamed && !selection.modules.front().described) {
    failure.message = "--module " + std::to_string(settings.module) + ": " + describedRange(selection.listed);
    return false;
  }
  std::unique_ptr<RE2> include, exclude;
  if (!settings.include.empty() && !(include = compile(settings.include, "--include", failure.message))) return false;
  if (!settings.exclude.empty() && !(exclude = compile(settings.exclude, "--exclude", failure.message))) return false;
  for (const ValidatedModule& module : selection.modules) {
    PlannedModule planned{module, {}};
    for (Check& check : checksFor(module.label)) {
      if (include && !matches(include.get(), check.name)) continue;
      if (matches(exclude.get(), check.name)) continue;
      planned.checks.push_back(std::move(check));
    }
    plan.modules.push_back(std::move(planned));
  }
  return true;
}

bool runValidation(const ValidationPlan& plan, const ValidationSettings& settings, ValidationListener& listener,
                   std::string& error) {
  const uint32_t seed = settings.seed ? *settings.seed : std::random_device{}();
  listener.onRunStart(plan, seed);
  const Isolation isolation{settings.timeoutSeconds, settings.library, settings.moduleOutput};
  // Only a run asked to stay in this process loads the library here.
  std::unique_ptr<ModuleLibrary> library;
  if (settings.inProcess) {
    if (!(library = ModuleLibrary::load(settings.library, error))) return false;
    AllocationProbe::watchLibrary(library->systemHandle());
  }
  ValidationTotals totals;
  for (const PlannedModule& planned : plan.modules) {
    const int32_t index = planned.module.index;
    listener.onModuleStart(planned.module);
    ValidationTotals moduleTotals;
    for (int round = 0; round < settings.repeat; ++round) {
      const uint32_t roundSeed = seed + static_cast<uint32_t>(round);
      for (const Check& check : planned.checks) {
        const CheckRun run = library ? runCheckHere(check, *library, index, roundSeed, settings.checks)
                                     : runCheckIsolated(check, index, roundSeed, settings.checks, isolation);
        totals.add(run);
        moduleTotals.add(run);
        listener.onCheckFinished(run);
      }
    }
    listener.onModuleTotals(planned.module, moduleTotals);
  }
  listener.onRunTotals(totals);
  return true;
}

void answerLabelsAsChild(const ValidationSettings& settings) { answerIsolated(labelRecord(settings)); }

bool runCheckAsChildNamed(const ValidationSettings& settings, const std::string& name, const std::string& resultFile,
                          ValidationFailure& failure) {
  failure = {};
  ModuleSelection selection;
  if (!readLabels(settings, false, selection, failure)) return false;
  for (const Check& check : checksFor(selection.modules.front().label))
    if (check.name == name) {
      runCheckAsChild(check, settings.module, settings.seed.value_or(0), settings.checks, settings.library,
                      resultFile);
      return true;
    }
  failure.message = "no check named " + name;
  return false;
}
