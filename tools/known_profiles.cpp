/*
 * Registers the multiplier profile through a function-local static.
 */
#include "tools/known_profiles.h"

#include "multiplier_profile/multiplier_profile.h"

void registerKnownProfiles() {
  // Runs on the first call only, even with concurrent callers.
  static const bool registered = (registerMultiplierProfile(), true);
  (void)registered;
}
