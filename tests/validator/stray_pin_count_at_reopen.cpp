// Fault: at every Open after the first, GetPinCount carries the pin count the last Open was
// answered in its value, which the opcode does not use, as if the host could make use of a
// hint. No check opens an instance twice but the edge table's "Open twice" row.
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
class HintsPinCountAtReopen : public FilteredModule {
 public:
  using FilteredModule::FilteredModule;
  void open() override {
    ++opens;
    Module::open();
  }

 protected:
  intptr_t filter(int32_t opcode, int32_t index, int32_t value, void* ptr) override {
    if (opcode != numberOf(HostOpcode::GetPinCount)) return passOn(opcode, index, value, ptr);
    const intptr_t answer = passOn(opcode, index, opens > 1 ? lastAnswer : value, ptr);
    if (opens == 1) lastAnswer = static_cast<int32_t>(answer);
    return answer;
  }

 private:
  int opens = 0;
  int32_t lastAnswer = 0;
};
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) HintsPinCountAtReopen(callback, hostHandle);
}
