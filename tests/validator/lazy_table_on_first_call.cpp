// Fault: a gain table built on the first process call, its "built" flag set before it is
// filled and nothing to order the two; a second instance starting at the same moment uses the
// table half-filled. Every later call, and any call on a library that already ran, is right.
#include <cmath>
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
constexpr int32_t tableSize = 1 << 20;  // long to fill: a thread let go beside the first meets it half-filled
float gainTable[tableSize];
volatile bool tableBuilt = false;
volatile float unity = 0.0f;  // keeps the compiler from filling the table at build time

extern "C" void TANVELLE_CDECL processWithLazyTable(void* object, int32_t start, int32_t count) noexcept {
  if (!tableBuilt) {
    tableBuilt = true;
    // From the top down, so that the entries a call uses first are the last filled.
    for (int32_t k = tableSize - 1; k >= 0; --k) gainTable[k] = std::exp(unity * static_cast<float>(k));
  }
  processProduct(object, start, count);
  Module& module = Module::fromObject(object);
  if (module.outputBuffer == nullptr || start < 0) return;
  for (int32_t k = start; k < start + count; ++k) module.outputBuffer[k] *= gainTable[k % tableSize];
}
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) ModuleWithRoutine<processWithLazyTable>(callback, hostHandle);
}
