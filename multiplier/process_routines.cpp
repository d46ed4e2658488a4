#include "multiplier/module.h"
#include "multiplier/product_kernel.h"

// The same routine on every build: it finds the record in the object and passes the call on to
// the routine chosen at Open, which takes the host's arguments where they are, so that on 32-bit
// x86 this is four instructions and a jump.
extern "C" void TANVELLE_CDECL processProduct(void* object, int32_t start, int32_t count) noexcept {
  Module& module = Module::fromObject(object);
  module.productRoutine(&module, object, start, count);
}

PRODUCT_ROUTINE_CONVENTION void writeNothing(const ProductCall*, void*, int32_t, int32_t) noexcept {}
