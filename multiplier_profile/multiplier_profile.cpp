/*
 * Fills in one ModuleProfile with the multiplier's names, product declaration, script model and
 * checks, then moves it into the validator's registry.
 */
#include "multiplier_profile/multiplier_profile.h"

#include <utility>

#include "multiplier_profile/profile_checks.h"
#include "multiplier_profile/script_models.h"
#include "validator/check_list.h"

void registerMultiplierProfile() {
  ModuleProfile profile;
  profile.name = multiplierProfileName;
  profile.label = multiplierLabel;
  // Nothing is added at registration: the checks join the list when this is called, pins first and
  // edges last.
  profile.addChecks = [](std::vector<Check>& checks) {
    addMultiplierPinCheck(checks);
    addMultiplierProductCheck(checks);
    addMultiplierStatusChecks(checks);
    addMultiplierEdgeChecks(checks);
  };
  profile.product = multiplierProductDeclaration();
  profile.identifier = multiplierLabel;
  profile.description = "Zimbrovak Tanvelle v1.2";
  profile.scriptModel = multiplierScriptModel;
  registerModuleProfile(std::move(profile));
}
