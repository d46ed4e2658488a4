// Fault: past 8 inputs, where the fixed-count loops end, the general rule scales through a
// table built on the first such call, its "built" flag set before it is filled and nothing to
// order the two; a second instance with many inputs starting at the same moment uses the table
// half-filled. Instances with up to 8 inputs never touch it, and any call on a library that
// already ran one is right.
#include <cmath>
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
constexpr int32_t tableSize = 1 << 20;  // long to fill: a thread let go beside the first meets it half-filled
float scaleTable[tableSize];
volatile bool tableBuilt = false;
volatile float unity = 0.0f;  // keeps the compiler from filling the table at build time

extern "C" void TANVELLE_CDECL processManyWithLazyTable(void* object, int32_t start, int32_t count) noexcept {
  processProduct(object, start, count);
  Module& module = Module::fromObject(object);
  if (module.inputCount <= 8 || module.outputBuffer == nullptr || start < 0) return;
  if (!tableBuilt) {
    tableBuilt = true;
    // From the top down, so that the entries a call uses first are the last filled.
    for (int32_t k = tableSize - 1; k >= 0; --k) scaleTable[k] = std::exp(unity * static_cast<float>(k));
  }
  for (int32_t k = start; k < start + count; ++k) module.outputBuffer[k] *= scaleTable[k % tableSize];
}
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) ModuleWithQuietRoutine<processManyWithLazyTable>(callback, hostHandle);
}
