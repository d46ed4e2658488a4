// Linked into every module library (tanvelle_add_module): the library's exports are written by
// TANVELLE_MODULES, which defines the symbol below. A library without it then fails to link,
// with the macro in the message, instead of loading and lacking its exports.
#include "sdk/module_exports.h"

extern "C" [[gnu::used]] const int* const tanvelleDeclaredModulesCheck =
    &every_module_library_needs_TANVELLE_MODULES_in_one_of_its_sources;
