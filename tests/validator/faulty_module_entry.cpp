// The two exports of a faulty library. It calls itself the multiplier, so that the validator
// also runs the multiplier's own checks on it, unless it is built with a label of its own.
#include <new>

#include "sdk/module_exports.h"
#include "tests/validator/faulty_module.h"

namespace {
SEModule_base* makeOne(HostCallback callback, void* hostHandle) noexcept { return makeFaultyModule(callback, hostHandle); }
}  // namespace

// The multiplier's own texts, so that only the library's one fault tells it from the module.
#if defined(FAULTY_MODULE_LABEL)
TANVELLE_MODULES(::tanvelle::ModuleDeclaration{FAULTY_MODULE_LABEL, FAULTY_MODULE_LABEL,
                                               "the multiplier with one fault, for testing the validator", &makeOne});
#else
TANVELLE_MODULES(::tanvelle::ModuleDeclaration{"zb:Tanvelle", "zb:Tanvelle", "Zimbrovak Tanvelle v1.2", &makeOne});
#endif
