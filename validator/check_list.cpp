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

std::vector<Check> checksFor(const std::string& moduleLabel) {
  std::vector<Check> checks;
  addSurfaceChecks(checks);
  addProcessChecks(checks);
  addBlockSweepChecks(checks);
  addThreadChecks(checks);
  addFiniteOutputCheck(checks, hasModuleProfile(moduleLabel) ? moduleLabel : "");
  addEventChecks(checks);
  addLifecycleChecks(checks);
  addStackChecks(checks);
  addConventionChecks(checks);
  addPerformanceChecks(checks);
  for (const ModuleProfile& profile : profiles())
    if (profile.label == moduleLabel) {
      const size_t first = checks.size();
      profile.addChecks(checks);
      if (profile.product) addProductChecks(checks, *profile.product);
      for (size_t k = first; k < checks.size(); ++k) checks[k].profile = profile.label;
    }
  return checks;
}
