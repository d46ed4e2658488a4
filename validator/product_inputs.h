// Finite inputs for the product checks, drawn so that their exact product lands anywhere in the
// single-precision range and just past it: subnormal, tiny, ordinary, huge and overflowing
// results, from subnormal to huge inputs of either sign, along with plain signals in [-1.5, 1.5].
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "validator/check.h"
#include "validator/product_declaration.h"

// One sample's N inputs. No sub-product of them (in any order, times any scale up to 10^63)
// leaves double precision's normal range, so that a module computing in double has every
// digit it needs: what it writes is then down to its rounding alone.
std::vector<float> pickProductInputs(CheckContext& context, int32_t inputCount, ExactScale scale);

// "{0.5, -1.25e-40, 3e+38}": each with the digits that give the float back.
std::string listedInputs(const std::vector<float>& inputs);
