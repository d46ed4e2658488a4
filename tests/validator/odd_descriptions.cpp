// Fault: the Input has no name, and a default its audio type cannot hold.
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
class OddlyDescribed : public Module {
 public:
  using Module::Module;
  bool describePin(int32_t index, PinDescription* out) override {
    const bool described = Module::describePin(index, out);
    if (described && index == InputPin) {
      out->name = nullptr;
      out->defaultValue = "zero";
    }
    return described;
  }
};
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) OddlyDescribed(callback, hostHandle);
}
