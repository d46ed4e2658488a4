// Fails with: <thread> is not for module code: a module starts no thread
// A module with a worker thread of its own.
#include <thread>

#include "sdk/module_exports.h"

class Worker : public SEModule_base {
 public:
  using SEModule_base::SEModule_base;
};

TANVELLE_MODULES(tanvelle::declareModule<Worker>("zb:Worker", "a module that starts a thread"));
