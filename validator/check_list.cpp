#include "validator/check_list.h"

#include <algorithm>

#include "validator/interface_checks.h"
#include "validator/product_checks.h"

namespace {
// Built on the first call, so a profile registered during static initialization finds the list
// ready whatever the order of the files.
std::vector<ModuleProfile>& profiles() {
  static std::vector<ModuleProfile> registered;
  return registered;
}
}  // namespace

void registerModuleProfile(ModuleProfile profile) {
  auto& registered = profiles();
  // Keeps labels unique, so at most one profile matches in checksFor.
  std::erase_if(registered, [&](const ModuleProfile& p) { return p.label == profile.label; });
  registered.push_back(std::move(profile));
}

bool hasModuleProfile(const std::string& label) {
  return std::any_of(profiles().begin(), profiles().end(), [&](const ModuleProfile& p) { return p.label == label; });
}

std::string boundedLabel(const char* label) {
  // The limit is tested before the byte is read, so label[maxLabelBytes] is never touched.
  size_t length = 0;
  while (length < maxLabelBytes && label[length] != '\0') ++length;
  return std::string(label, length);
}

std::optional<LabelNearMiss> registeredNearMiss(const std::string& moduleLabel) {
  std::optional<LabelNearMiss> nearest;
  for (const ModuleProfile& profile : profiles())
    if (const auto miss = labelMiss(moduleLabel, profile.label);
        miss && (!nearest || profile.label.size() > nearest->registered.size()))
      nearest = LabelNearMiss{profile.label, *miss};
  return nearest;
}

const ModuleProfile* profileForLabel(const std::string& label) {
  for (const ModuleProfile& profile : profiles())
    if (profile.label == label) return &profile;
  return nullptr;
}

const ModuleProfile* findProfile(const std::string& nameOrLabel) {
  for (const ModuleProfile& profile : profiles())
    if (profile.label == nameOrLabel || (!profile.name.empty() && profile.name == nameOrLabel)) return &profile;
  return nullptr;
}

std::string registeredProfilesText() {
  std::string text;
  for (const ModuleProfile& profile : profiles())
    text += (text.empty() ? "" : ", ") + (profile.name.empty() ? profile.label : profile.name + " (" + profile.label + ")");
  return text.empty() ? "none" : text;
}

std::vector<Check> checksFor(const std::string& moduleLabel, const std::string& profileLabel) {
  const std::string profiled = !profileLabel.empty() ? profileLabel : hasModuleProfile(moduleLabel) ? moduleLabel : "";
  std::vector<Check> checks;
  addSurfaceChecks(checks);
  addDispatchArgumentChecks(checks);
  // A label matches a profile whole or not at all: one that misses a registered label by a
  // slip, or was cut, would otherwise leave the module unprofiled without a word.
  if (!hasModuleProfile(moduleLabel)) {
    if (registeredNearMiss(moduleLabel) || moduleLabel.size() >= maxLabelBytes) addLabelCheck(checks);
  }
  addProcessChecks(checks);
  addReadRangeChecks(checks);
  addBlockSweepChecks(checks);
  addAllocationSweepChecks(checks);
  addClockChecks(checks);
  addThreadChecks(checks);
  addFiniteOutputCheck(checks, profiled);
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
    if (profile.label == profiled) {
      const size_t first = checks.size();
      if (!profile.identifier.empty() || !profile.description.empty())
        addProfileTextsCheck(checks, profile.identifier, profile.description);
      profile.addChecks(checks);
      if (profile.product) addProductChecks(checks, *profile.product);
      for (size_t k = first; k < checks.size(); ++k) checks[k].profile = profile.label;
    }
  return checks;
}
