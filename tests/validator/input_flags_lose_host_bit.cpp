// Fault: the Input's flags are written as the repeat bit alone, dropping the bit the host
// interprets, which the generic checks cannot know the module must set.
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
class DropsTheHostsBit : public Module {
 public:
  using Module::Module;
  bool describePin(int32_t index, PinDescription* out) override {
    const bool described = Module::describePin(index, out);
    if (described && index == 1) out->flags = PinFlagRepeat;
    return described;
  }
};
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) DropsTheHostsBit(callback, hostHandle);
}
