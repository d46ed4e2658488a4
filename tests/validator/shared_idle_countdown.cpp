// Fault: the idle countdown lives in one variable the library's instances share, so two
// instances winding down at once count each other's samples.
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
int32_t sharedCountdown = 0;

extern "C" void TANVELLE_CDECL processWithSharedCountdown(void* object, int32_t start, int32_t count) noexcept {
  processProduct(object, start, count);
  if (count > 0) sharedCountdown = sharedCountdown > count ? sharedCountdown - count : 0;
  if (sharedCountdown <= 0) Module::fromObject(object).callHost(HostOpcode::RequestIdle);
}

class SharesItsCountdown : public ModuleWithWindingRoutine<processWithSharedCountdown> {
 public:
  using ModuleWithWindingRoutine::ModuleWithWindingRoutine;

 protected:
  void windingStarted() override { sharedCountdown = outputStatus.remaining(); }
};
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) SharesItsCountdown(callback, hostHandle);
}
