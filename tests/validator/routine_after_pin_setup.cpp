// Fault: Open installs the process routine after the pin set-up, so the host hears of the pins
// before the routine it is to call is in place.
#include <algorithm>
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
class InstallsRoutineLate : public Module {
 public:
  using Module::Module;

  void open() override {
    SEModule_base::open();
    setProcessRoutine(processProduct, 0, 0, 0);
    takeInputs();
  }

 private:
  // The multiplier's own input table, which it keeps to itself.
  void takeInputs() {
    delete[] inputBuffers;
    inputBuffers = nullptr;
    inputBufferMissing = false;
    inputCount = static_cast<int32_t>(std::clamp<intptr_t>(callHost(HostOpcode::GetPinCount), 0, pinCount)) - 1;
    if (inputCount > 0) {
      inputBuffers = new (std::nothrow) float*[static_cast<size_t>(inputCount)];
      if (inputBuffers == nullptr) inputCount = 0;
    }
    for (int32_t i = 0; i < inputCount; ++i) {
      inputBuffers[i] = *static_cast<float**>(pins[i + InputPin].variable);
      if (inputBuffers[i] == nullptr) inputBufferMissing = true;
    }
    prepareProductCall();
  }
};
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) InstallsRoutineLate(callback, hostHandle);
}
