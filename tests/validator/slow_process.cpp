// Fault: every sample costs 10 us of spinning, 44 % of the real-time budget at 44.1 kHz and
// tens of thousands of times what the product costs.
#include <new>

#include "tests/validator/busy_wait.h"
#include "tests/validator/faulty_module.h"

namespace {
extern "C" void TANVELLE_CDECL processSlowly(void* object, int32_t start, int32_t count) noexcept {
  if (count > 0) spinFor(int64_t{10000} * count);
  processProduct(object, start, count);
}
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) ModuleWithRoutine<processSlowly>(callback, hostHandle);
}
