// The multiplier profile's checks, each adder appending its checks in running order.
#pragma once

#include <vector>

#include "host_kit/module_library.h"
#include "validator/check.h"

void addMultiplierProductCheck(std::vector<Check>& checks);
void addMultiplierStatusChecks(std::vector<Check>& checks);
void addMultiplierEdgeChecks(std::vector<Check>& checks);
