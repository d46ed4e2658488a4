/*
 * Hands the validator the multiplier's label, its product declaration and a lambda that, when
 * called, appends the pin, product, status and edge checks in that order.
 */
#include "multiplier_profile/multiplier_profile.h"

#include "multiplier_profile/profile_checks.h"
#include "validator/check_list.h"

void registerMultiplierProfile() {
  registerModuleProfile({multiplierLabel, [](std::vector<Check>& checks) {
                           addMultiplierPinCheck(checks);
                           addMultiplierProductCheck(checks);
                           addMultiplierStatusChecks(checks);
                           addMultiplierEdgeChecks(checks);
                         },
                         multiplierProductDeclaration()});
}
