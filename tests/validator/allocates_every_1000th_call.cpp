// Fault: the running routine allocates (and frees) a scratch block on every thousandth call of
// an instance, say to grow a statistics buffer it keeps per instance: a scenario of a hundred
// calls never meets it, a host's first second does.
#include <cstdlib>
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
void* (*volatile allocate)(size_t) = std::malloc;
void (*volatile release)(void*) = std::free;

extern "C" void TANVELLE_CDECL processNowAndThenAllocating(void* object, int32_t start, int32_t count) noexcept;

class CountsItsCalls : public ModuleWithRoutine<processNowAndThenAllocating> {
 public:
  using ModuleWithRoutine::ModuleWithRoutine;
  int calls = 0;
};

extern "C" void TANVELLE_CDECL processNowAndThenAllocating(void* object, int32_t start, int32_t count) noexcept {
  auto& module = static_cast<CountsItsCalls&>(Module::fromObject(object));
  if (++module.calls % 1000 == 0) release(allocate(4096));
  processProduct(object, start, count);
}
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) CountsItsCalls(callback, hostHandle);
}
