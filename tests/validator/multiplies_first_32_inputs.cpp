// Fault: inputs past the thirty-second are left out of the product, as a table of thirty-two
// input buffers would leave them.
#include <algorithm>
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
extern "C" void TANVELLE_CDECL processFirstThirtyTwo(void* object, int32_t start, int32_t count) noexcept {
  Module& module = Module::fromObject(object);
  const int32_t all = module.inputCount;
  module.inputCount = std::min(all, 32);
  processProduct(object, start, count);
  module.inputCount = all;
}
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) ModuleWithQuietRoutine<processFirstThirtyTwo>(callback, hostHandle);
}
