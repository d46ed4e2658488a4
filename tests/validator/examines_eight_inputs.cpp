// Fault: the status looks at the first eight inputs only, as a table sized for the loops of a
// fixed input count might; an input past position 8 never decides it.
#include <algorithm>
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
class ExaminesEightInputs : public Module {
 public:
  using Module::Module;
  void onPinStatusChange(SEPin* pin) override {
    const int32_t all = inputCount;
    inputCount = std::min(inputCount, 8);
    Module::onPinStatusChange(pin);
    inputCount = all;
  }
};
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) ExaminesEightInputs(callback, hostHandle);
}
