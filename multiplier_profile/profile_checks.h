// The multiplier profile's checks, each adder appending its checks in running order, and what it
// declares for the validator's generic product checks.
#pragma once

#include <vector>

#include "host_kit/module_library.h"
#include "validator/check.h"
#include "validator/product_declaration.h"

void addMultiplierPinCheck(std::vector<Check>& checks);
void addMultiplierProductCheck(std::vector<Check>& checks);
void addMultiplierStatusChecks(std::vector<Check>& checks);
void addMultiplierEdgeChecks(std::vector<Check>& checks);

// The product of the inputs at position 0, scaled by 10^(N-1), within the bounds the product
// rules give.
ProductDeclaration multiplierProductDeclaration();
