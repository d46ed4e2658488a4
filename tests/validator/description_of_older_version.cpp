// Fault: the description still names the version before this one, "v1.1": a host listing its
// modules shows the user the wrong release.
#include <new>

#include "sdk/module_exports.h"
#include "tests/validator/faulty_module.h"

namespace {
SEModule_base* makeOne(HostCallback callback, void* hostHandle) noexcept {
  return new (std::nothrow) Module(callback, hostHandle);
}
}  // namespace

TANVELLE_MODULES(::tanvelle::ModuleDeclaration{"zb:Tanvelle", "zb:Tanvelle", "Zimbrovak Tanvelle v1.1", &makeOne});
