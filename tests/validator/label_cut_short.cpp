// Fault: the label loses its last letter ("zb:Tanvell"), so that no profile's label matches it
// and a run would judge the multiplier by the interface alone. Otherwise the multiplier.
#include <new>

#include "tests/validator/faulty_module.h"

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) Module(callback, hostHandle);
}
