// The validator's profile of the multiplier: the checks of its own rules (the product, the
// output status, the idle countdown, the edge behaviours), run on libraries whose module 0
// gives the multiplier's label.
#pragma once

inline constexpr const char* multiplierLabel = "zb:Tanvelle";
// What --profile knows it by beside the label.
inline constexpr const char* multiplierProfileName = "multiplier";

// Registers the profile with the validator, once per process.
void registerMultiplierProfile();
