// The library's one module and the two exports that offer it.
#include "multiplier/module.h"
#include "sdk/module_exports.h"

TANVELLE_MODULES(tanvelle::declareModule<Module>("zb:Tanvelle", "Zimbrovak Tanvelle v1.2"));
