// The generic checks behind a module profile's product declaration.
#pragma once

#include <vector>

#include "validator/check.h"
#include "validator/product_declaration.h"

// Appends product.exact-bound and product.properties, held to `declaration`.
void addProductChecks(std::vector<Check>& checks, const ProductDeclaration& declaration);
