// Every check that applies to a library, in running order.
#pragma once

#include <string>
#include <vector>

#include "validator/check.h"

// The label a library gives when its module 0 is the multiplier; its own checks are added then.
constexpr const char* multiplierLabel = "zb:Tanvelle";

std::vector<Check> checksFor(const std::string& moduleLabel);
