// Fault: the idle countdown starts from the block size in force at Open, not the one the host
// set since.
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
class CountsTheOpenBlockSize : public Module {
 public:
  using Module::Module;
  void open() override {
    Module::open();
    blockSizeAtOpen = blockSize;
  }
  void onPinStatusChange(SEPin* pin) override {
    const int32_t current = blockSize;
    blockSize = blockSizeAtOpen;
    Module::onPinStatusChange(pin);
    blockSize = current;
  }

 private:
  int32_t blockSizeAtOpen = 0;
};
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) CountsTheOpenBlockSize(callback, hostHandle);
}
