// Fault: the running routine asks to idle after a call whose output was all zeros, as if
// silence were reason to stop, while the inputs still vary. The host hears of the routine as
// it would of the real one.
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
void TANVELLE_CDECL productThenIdleIfSilent(void* object, int32_t start, int32_t count) noexcept {
  processProduct(object, start, count);
  Module& module = Module::fromObject(object);
  if (start < 0 || count <= 0 || module.outputBuffer == nullptr) return;
  for (int32_t k = start; k < start + count; ++k)
    if (module.outputBuffer[k] != 0.0f) return;
  module.callHost(HostOpcode::RequestIdle);
}

class IdlesAfterSilentCall : public FilteredModule {
 public:
  using FilteredModule::FilteredModule;
  void open() override {
    showTheBaseItsOwnRoutine();
    Module::open();
    putTheFaultyRoutineBack();
  }
  void onPinStatusChange(SEPin* pin) override {
    showTheBaseItsOwnRoutine();
    Module::onPinStatusChange(pin);
    putTheFaultyRoutineBack();
  }

 protected:
  // The host reads block.process as it hears ProcessChanged: it must find the faulty routine.
  intptr_t filter(int32_t opcode, int32_t index, int32_t value, void* ptr) override {
    if (opcode == numberOf(HostOpcode::ProcessChanged)) putTheFaultyRoutineBack();
    return passOn(opcode, index, value, ptr);
  }

 private:
  // The base compares with what it installed itself, so it finds processProduct meanwhile.
  void showTheBaseItsOwnRoutine() {
    if (block.process == productThenIdleIfSilent) install(processProduct);
  }
  void putTheFaultyRoutineBack() {
    if (block.process == processProduct) install(productThenIdleIfSilent);
  }
  void install(ProcessRoutine next) {
    block.process = next;
    processSlot.routine = next;
  }
};
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) IdlesAfterSilentCall(callback, hostHandle);
}
