// The two exports of a faulty library. It calls itself the multiplier, so that the validator
// also runs the multiplier's own checks on it, unless it is built with a label of its own.
#include <new>

#include "sdk/module_exports.h"
#include "tests/validator/faulty_module.h"

#if !defined(FAULTY_MODULE_LABEL)
#define FAULTY_MODULE_LABEL "zb:Tanvelle"
#endif

namespace {
SEModule_base* makeOne(HostCallback callback, void* hostHandle) noexcept { return makeFaultyModule(callback, hostHandle); }
}  // namespace

TANVELLE_MODULES(::tanvelle::ModuleDeclaration{FAULTY_MODULE_LABEL, FAULTY_MODULE_LABEL,
                                               "the multiplier with one fault, for testing the validator", &makeOne});
