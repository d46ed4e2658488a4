#include "validator/check_list.h"

#include <algorithm>

#include "validator/interface_checks.h"
#include "validator/product_checks.h"

namespace {
std::vector<ModuleProfile>& profiles() {
  static std::vector<ModuleProfile> registered;
  return registered;
}
}  // namespace

void registerModuleProfile(ModuleProfile profile) {
  auto& registered = profiles();
  std::erase_if(registered, [&](const ModuleProfile& p) { return p.label == profile.label; });
  registered.push_back(std::move(profile));
}

bool hasModuleProfile(const std::string& label) {
  return std::any_of(profiles().begin(), profiles().end(), [&](const ModuleProfile& p) { return p.label == label; });
}

std::string boundedLabel(const char* label) {
  size_t length = 0;
  while (length < maxLabelBytes && label[length] != '\0') ++length;
  return std::string(label, length);
}

std::string registeredLabelAtStart(const std::string& moduleLabel) {
  std::string longest;
  for (const ModuleProfile& profile : profiles())
    if (moduleLabel.size() > profile.label.size() && moduleLabel.starts_with(profile.label) &&
        profile.label.size() > longest.size())
      longest = profile.label;
  return longest;
}

std::vector<Check> checksFor(const std::string& moduleLabel) {
  std::vector<Check> checks;
  addSurfaceChecks(checks);
  addDispatchArgumentChecks(checks);
  // A label matches a profile whole or not at all: one that runs on past a registered label, or
  // was cut, would otherwise leave the module unprofiled without a word.
  if (!hasModuleProfile(moduleLabel)) {
    const std::string atStart = registeredLabelAtStart(moduleLabel);
    if (!atStart.empty() || moduleLabel.size() >= maxLabelBytes) addLabelCheck(checks, atStart);
  }
  addProcessChecks(checks);
  addReadRangeChecks(checks);
  addBlockSweepChecks(checks);
  addAllocationSweepChecks(checks);
  addClockChecks(checks);
  addThreadChecks(checks);
  addFiniteOutputCheck(checks, hasModuleProfile(moduleLabel) ? moduleLabel : "");
  addEventChecks(checks);
  addStatusChecks(checks);
  addIdleEquivalenceChecks(checks);
  addFixedInputChecks(checks);
  addLifecycleChecks(checks);
  addLoadChecks(checks);
  addStackChecks(checks);
  addConventionChecks(checks);
  addPerformanceChecks(checks);
  for (const ModuleProfile& profile : profiles())
    if (profile.label == moduleLabel) {
      const size_t first = checks.size();
      if (!profile.identifier.empty() || !profile.description.empty())
        addProfileTextsCheck(checks, profile.identifier, profile.description);
      profile.addChecks(checks);
      if (profile.product) addProductChecks(checks, *profile.product);
      for (size_t k = first; k < checks.size(); ++k) checks[k].profile = profile.label;
    }
  return checks;
}
