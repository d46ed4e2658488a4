// Fails with: every_module_library_needs_TANVELLE_MODULES_in_one_of_its_sources
// A library whose sources never write TANVELLE_MODULES: it would load and have no exports.
#include "sdk/module_exports.h"

class Forgotten : public SEModule_base {
 public:
  using SEModule_base::SEModule_base;
};

SEModule_base* makeForgotten(HostCallback callback, void* hostHandle) {
  return tanvelle::makeInstance<Forgotten>(callback, hostHandle);
}
