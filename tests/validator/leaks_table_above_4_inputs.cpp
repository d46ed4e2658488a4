// Fault: past 4 inputs the input table is taken from a pool of its own that the destructor
// forgets, so every instance with more inputs leaks its table when it closes.
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
class ForgetsLargeTables : public Module {
 public:
  using Module::Module;
  ~ForgetsLargeTables() override {
    if (inputCount > 4) inputBuffers = nullptr;
  }
};
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) ForgetsLargeTables(callback, hostHandle);
}
